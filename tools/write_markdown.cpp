// Markdown tables, in milliseconds, for a report.
#include "writers.h"

namespace summary {

namespace {

void row(const std::vector<std::string>& cells, std::FILE* out) {
    for (size_t i = 0; i < cells.size(); ++i)
        std::fprintf(out, "%s%s", i ? " | " : "| ", cells[i].c_str());
    std::fputs(" |\n", out);
}

// The header, and a rule that aligns every column but the first right.
void head(const std::vector<std::string>& cells, std::FILE* out) {
    row(cells, out);
    std::fputs("|---|", out);
    for (size_t i = 1; i < cells.size(); ++i) std::fputs("---:|", out);
    std::fputc('\n', out);
}

std::string msList(const std::vector<double>& seconds) {
    std::string s;
    for (const double v : seconds) s += (s.empty() ? "" : " ") + fixed(v * 1e3, 3);
    return s;
}

}  // namespace

void markdownSummary(const Summary& s, std::FILE* out) {
    head({"series", "frames", "mean ms", "median ms", "p90 ms", "p99 ms", "max ms", "1/mean /s"},
         out);
    for (const SeriesStats& n : s.series) {
        const Stats& t = n.stats;
        std::vector<std::string> r = {n.name, std::to_string(t.frames)};
        for (const double v : {t.mean, t.median, t.p90, t.p99, t.max})
            r.push_back(t.frames ? fixed(v * 1e3, 3) : "-");
        r.push_back(t.frames ? fixed(t.rate, 1) : "-");
        row(r, out);
    }
    std::fputs(
        "\n1/mean is the rate the mean frame time allows; the lines carry no time\n"
        "stamps, so it is not the wall-clock rate.\n",
        out);
    if (s.unpaired > 0) std::fprintf(out, "unpaired last lines: %zu\n", s.unpaired);
    std::fprintf(out, "unreadable lines: %zu\n", s.unreadable);
}

void markdownComparison(const std::vector<SeriesComparison>& c, std::FILE* out) {
    head({"series", "A run medians ms", "B run medians ms", "B/A", "95% interval", "verdict"}, out);
    for (const SeriesComparison& s : c)
        row({s.name, msList(s.a), msList(s.b), fixed(s.c.ratio, 3),
             s.c.judged ? fixed(s.c.low, 3) + "–" + fixed(s.c.high, 3) : "-", verdictText(s.c)},
            out);
}

}  // namespace summary
