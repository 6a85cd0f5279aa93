// orrery_summary: frame-time statistics from the viewers' timing lines.
//
//   orrery_summary [FILE...]      (no FILE, or "-": standard input)
//
// Reads orrery_single's "Time Taken:" lines, and orrery_cluster's as
// `mpiexec -l` labels them ("[rank] Time Taken: ..."), whose two lines per
// redraw it pairs: the swap of the undrawn buffer, then the whole call.
// Prints, per program or rank: frames, mean, median, p90, p99 and max frame
// time in milliseconds, and the rate the mean frame time allows. Lines it
// cannot read are counted and reported. Exit status 1 when a file cannot be
// opened, 0 otherwise.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "summary.h"

namespace {

void row(const std::string& name, const summary::Stats& s) {
    if (s.frames == 0) {
        std::printf("%-22s %8zu %10s %10s %10s %10s %10s %10s\n", name.c_str(), s.frames, "-", "-",
                    "-", "-", "-", "-");
        return;
    }
    std::printf("%-22s %8zu %10.3f %10.3f %10.3f %10.3f %10.3f %10.1f\n", name.c_str(), s.frames,
                s.mean * 1e3, s.median * 1e3, s.p90 * 1e3, s.p99 * 1e3, s.max * 1e3, s.rate);
}

void read(std::istream& in, summary::Parsed* p) {
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) summary::readLine(line, p);
}

}  // namespace

int main(int argc, char** argv) {
    summary::Parsed p;
    int status = 0;
    if (argc < 2) read(std::cin, &p);
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "-") {
            read(std::cin, &p);
            continue;
        }
        std::ifstream in(name);
        if (!in) {
            std::fprintf(stderr, "orrery_summary: cannot open %s\n", name.c_str());
            status = 1;
            continue;
        }
        read(in, &p);
    }

    std::printf("%-22s %8s %10s %10s %10s %10s %10s %10s\n", "series", "frames", "mean ms",
                "median ms", "p90 ms", "p99 ms", "max ms", "1/mean /s");
    if (!p.unlabelled.lines.empty() || p.ranks.empty())
        row("orrery_single", summary::describe(p.unlabelled.lines));
    size_t unpaired = 0;
    for (const auto& [rank, series] : p.ranks) {
        const summary::Pairs pairs = summary::pairUp(series.lines);
        unpaired += pairs.unpaired;
        row("rank " + std::to_string(rank) + " whole call", summary::describe(pairs.whole));
        row("rank " + std::to_string(rank) + " swap only", summary::describe(pairs.swap));
    }
    std::printf(
        "\n1/mean is the rate the mean frame time allows; the lines carry no time\n"
        "stamps, so it is not the wall-clock rate.\n");
    if (unpaired > 0) std::printf("unpaired last lines: %zu\n", unpaired);
    std::printf("unreadable lines: %zu\n", p.unreadable);
    return status;
}
