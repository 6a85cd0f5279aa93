// Markdown tables, in milliseconds, for a report.
#include "writers.h"

namespace summary {

void markdownRow(const std::vector<std::string>& cells, std::FILE* out) {
    for (size_t i = 0; i < cells.size(); ++i)
        std::fprintf(out, "%s%s", i ? " | " : "| ", cells[i].c_str());
    std::fputs(" |\n", out);
}

void markdownHead(const std::vector<std::string>& cells, std::FILE* out) {
    markdownRow(cells, out);
    std::fputs("|---|", out);
    for (size_t i = 1; i < cells.size(); ++i) std::fputs("---:|", out);
    std::fputc('\n', out);
}

void markdownSummary(const Summary& s, std::FILE* out) {
    markdownHead(summaryHeader(), out);
    for (const SeriesStats& n : s.series) markdownRow(summaryRow(n), out);
    summaryNotes(s, out);
}

void markdownComparison(const std::vector<SeriesComparison>& c, std::FILE* out) {
    markdownHead(
        {"series", "A run medians ms", "B run medians ms", "B/A", intervalHead(c), "verdict"}, out);
    for (const SeriesComparison& s : c)
        markdownRow(
            {s.name, msList(s.a), msList(s.b), shown(s.c.ratio, 3, "-"),
             s.c.judged ? fixed(s.c.low, 3) + "–" + fixed(s.c.high, 3) : "-", verdictText(s)},
            out);
}

}  // namespace summary
