// The aligned table, in milliseconds, for a terminal.
#include <algorithm>

#include "writers.h"

namespace summary {

namespace {

// The first column as wide as the longest series name, 22 at least.
void row(const std::vector<std::string>& cells, int nameWidth, std::FILE* out) {
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i == 0)
            std::fprintf(out, "%-*s", nameWidth, cells[i].c_str());
        else
            std::fprintf(out, " %10s", cells[i].c_str());
    }
    std::fputc('\n', out);
}

}  // namespace

void tableSummary(const Summary& s, std::FILE* out) {
    int width = 22;
    for (const SeriesStats& n : s.series) width = std::max(width, static_cast<int>(n.name.size()));
    row(summaryHeader(), width, out);
    for (const SeriesStats& n : s.series) row(summaryRow(n), width, out);
    summaryNotes(s, out);
}

void tableComparison(const std::vector<SeriesComparison>& c, std::FILE* out) {
    // Lists of run medians can be long: one block per series reads better.
    for (const SeriesComparison& s : c)
        std::fprintf(out,
                     "%s\n  A run medians ms:  %s\n  B run medians ms:  %s\n"
                     "  B/A:               %s\n  %d%% interval:      %s\n  verdict:           %s\n",
                     s.name.c_str(), msList(s.a).c_str(), msList(s.b).c_str(),
                     shown(s.c.ratio, 3, "-").c_str(), s.confidence,
                     s.c.judged ? (fixed(s.c.low, 3) + "–" + fixed(s.c.high, 3)).c_str() : "-",
                     verdictText(s).c_str());
}

}  // namespace summary
