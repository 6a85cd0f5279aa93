// The aligned table, in the people's unit (milliseconds unless asked), for
// a terminal.
#include <algorithm>
#include <utility>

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
    // Lists of run medians can be long: one block per series reads better,
    // its labels as wide as the longest, and its sentence last.
    for (const SeriesComparison& s : c) {
        const std::vector<std::pair<std::string, std::string>> lines = {
            {s.aName + " run medians " + peopleUnit().name, msList(s.a)},
            {s.bName + " run medians " + peopleUnit().name, msList(s.b)},
            {s.bName + "/" + s.aName, shown(s.c.ratio, 3, "-")},
            {intervalHead({s}), s.c.judged ? fixed(s.c.low, 3) + "–" + fixed(s.c.high, 3) : "-"},
            {"difference", differenceText(s)},
            {"verdict", verdictText(s)},
        };
        size_t width = 0;
        for (const auto& l : lines) width = std::max(width, l.first.size() + 1);
        std::fprintf(out, "%s\n", s.name.c_str());
        for (const auto& [label, value] : lines)
            std::fprintf(out, "  %-*s  %s\n", static_cast<int>(width), (label + ":").c_str(),
                         value.c_str());
        if (s.c.judged) std::fprintf(out, "  %s\n", sentence(s).c_str());
    }
}

}  // namespace summary
