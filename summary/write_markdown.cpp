// Markdown tables, in the people's unit (milliseconds unless asked), for a
// report.
#include "writers.h"

namespace summary {

// Cells {"a", "b"} give "| a | b |".
void markdownRow(const std::vector<std::string>& cells, std::FILE* out) {
    for (size_t i = 0; i < cells.size(); ++i)
        std::fprintf(out, "%s%s", i ? " | " : "| ", cells[i].c_str());
    std::fputs(" |\n", out);
}

// The first column's rule is written outside the loop, which starts at 1 for that reason: three
// cells give "|---|---:|---:|".
void markdownHead(const std::vector<std::string>& cells, std::FILE* out) {
    markdownRow(cells, out);
    std::fputs("|---|", out);
    for (size_t i = 1; i < cells.size(); ++i) std::fputs("---:|", out);
    std::fputc('\n', out);
}

// The table alone, to be pasted as it is: the notes go to standard error.
void markdownSummary(const Summary& s, std::FILE* out) {
    markdownHead(summaryHeader(), out);
    for (const SeriesStats& n : s.series) markdownRow(summaryRow(n), out);
}

void markdownComparison(const std::vector<SeriesComparison>& c, std::FILE* out) {
    const std::string a = c.empty() ? "A" : c.front().aName, b = c.empty() ? "B" : c.front().bName;
    const std::string u = std::string(" ") + peopleUnit().name;
    markdownHead({"series", a + " run medians" + u, b + " run medians" + u, b + "/" + a,
                  intervalHead(c), "difference", "result"},
                 out);
    for (const SeriesComparison& s : c)
        markdownRow({s.name, msList(s.a), msList(s.b), shown(s.c.ratio, 3, "-"),
                     s.c.judged ? fixed(s.c.low, 3) + "–" + fixed(s.c.high, 3) : "-",
                     differenceText(s), sentence(s)},
                    out);
}

}  // namespace summary
