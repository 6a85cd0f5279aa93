// The aligned table, in milliseconds, for a terminal.
#include "writers.h"

namespace summary {

namespace {

void row(const std::vector<std::string>& cells, std::FILE* out) {
    for (size_t i = 0; i < cells.size(); ++i)
        std::fprintf(out, i == 0 ? "%-22s" : " %10s", cells[i].c_str());
    std::fputc('\n', out);
}

std::string msList(const std::vector<double>& seconds) {
    std::string s;
    for (const double v : seconds) s += (s.empty() ? "" : " ") + fixed(v * 1e3, 3);
    return s;
}

}  // namespace

void tableSummary(const Summary& s, std::FILE* out) {
    row({"series", "frames", "mean ms", "median ms", "p90 ms", "p99 ms", "max ms", "1/mean /s"},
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
