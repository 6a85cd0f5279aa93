// The aligned table, in milliseconds, for a terminal.
#include "writers.h"

namespace summary {

namespace {

void row(const std::vector<std::string>& cells, std::FILE* out) {
    for (size_t i = 0; i < cells.size(); ++i)
        std::fprintf(out, i == 0 ? "%-22s" : " %10s", cells[i].c_str());
    std::fputc('\n', out);
}

}  // namespace

void tableSummary(const Summary& s, std::FILE* out) {
    row(summaryHeader(), out);
    for (const SeriesStats& n : s.series) row(summaryRow(n), out);
    summaryNotes(s, out);
}

void tableComparison(const std::vector<SeriesComparison>& c, std::FILE* out) {
    // Lists of run medians can be long: one block per series reads better.
    for (const SeriesComparison& s : c)
        std::fprintf(out,
                     "%s\n  A run medians ms:  %s\n  B run medians ms:  %s\n"
                     "  B/A:               %s\n  95%% interval:      %s\n  verdict:           %s\n",
                     s.name.c_str(), msList(s.a).c_str(), msList(s.b).c_str(),
                     fixed(s.c.ratio, 3).c_str(),
                     s.c.judged ? (fixed(s.c.low, 3) + "–" + fixed(s.c.high, 3)).c_str() : "-",
                     verdictText(s.c).c_str());
}

}  // namespace summary
