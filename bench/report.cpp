#include "report.h"

#include <algorithm>
#include <fstream>

#include "summary.h"
#include "writers.h"

namespace bench {

namespace {

// Smallest and largest value as one cell. The empty case must return before minmax_element, whose
// end iterators could not be read; frameTable relies on the "-" it gives for a row without round
// medians.
std::string range(const std::vector<double>& v, int digits) {
    if (v.empty()) return "-";
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return summary::fixed(*lo, digits) + "–" + summary::fixed(*hi, digits);
}

std::vector<double> inMs(const std::vector<double>& seconds) {
    std::vector<double> ms;
    for (const double s : seconds) ms.push_back(summary::toMs(s));
    return ms;
}


// The frame-time table: the summary tool's columns, and the spread of the
// rounds' medians.
void frameTable(const Results& r, std::FILE* out) {
    std::vector<std::string> head = summary::summaryHeader();
    head.push_back("round medians ms");
    summary::markdownHead(head, out);
    // One row for a set of frame times. The round medians go in as seconds and fill the extra last
    // column, so the cell count matches the head.
    auto row = [out](const std::string& name, const std::vector<double>& t,
                     const std::vector<double>& roundMedians) {
        std::vector<std::string> cells = summary::summaryRow({name, -1, summary::describe(t), {}});
        cells.push_back(range(inMs(roundMedians), 3));
        summary::markdownRow(cells, out);
    };
    for (size_t i = 0; i < r.series.size(); ++i)
        row(kSeries[i].name, r.series[i].frames, r.series[i].roundMedians);
    // Second pass, so that the swap rows stand below all the series. Only one-rank cluster series
    // get one; with no round medians passed, the last cell reads "-".
    for (size_t i = 0; i < r.series.size(); ++i)
        if (kSeries[i].program == Program::cluster && kSeries[i].ranks == 1)
            row(std::string(kSeries[i].name) + ", swap only", r.series[i].swap, {});
}

// Median redraw rate of each rank, one row per cluster series. The table is as wide as the largest
// cluster job in kSeries, and smaller jobs leave the cells beyond their last rank blank: with 4
// columns, a 2-rank row has two figures and two blanks.
void rateTable(const Results& r, std::FILE* out) {
    int widest = 0;
    for (const Series& s : kSeries)
        if (s.program == Program::cluster) widest = std::max(widest, s.ranks);
    std::vector<std::string> head = {"ranks"};
    for (int k = 0; k < widest; ++k) head.push_back("rank " + std::to_string(k));
    summary::markdownHead(head, out);
    for (size_t i = 0; i < r.series.size(); ++i) {
        if (kSeries[i].program != Program::cluster) continue;
        std::vector<std::string> cells = {std::to_string(kSeries[i].ranks)};
        for (int k = 0; k < widest; ++k) {
            std::vector<double> v;
            // The test keeps the index inside `round`, which holds rates for that series' own
            // ranks only.
            if (k < kSeries[i].ranks)
                for (const auto& round : r.series[i].rates)
                    v.push_back(round[static_cast<size_t>(k)]);
            cells.push_back(v.empty() ? "" : summary::fixed(median(v), 0));
        }
        summary::markdownRow(cells, out);
    }
}

void startupTable(const Results& r, std::FILE* out) {
    summary::markdownHead({"ranks", "all windows mapped", "every rank's first line",
                           "MPI floor, every rank printed", "first line / floor"},
                          out);
    for (const StartupResult& s : r.jobs) {
        // The last column divides the two medians, not start by start: lines of 0.6 s over a floor
        // of 0.2 s give 3.00. A floor of zero gives 0.00 instead of a division by zero.
        const double lines = median(s.lines), floor = median(s.floor);
        summary::markdownRow({std::to_string(s.ranks), summary::fixed(median(s.windows), 3),
                              summary::fixed(lines, 3), summary::fixed(floor, 3),
                              summary::fixed(floor > 0 ? lines / floor : 0, 2)},
                             out);
    }
}

void writeBatchCost(const Options& o, const BatchCost& b, std::FILE* out) {
    std::fprintf(out,
                 "\norrery_single under `orrery_batch --frames N` (B) against the same program "
                 "driven as above (A), taking turns, %zu runs a side of %zu frames: B/A of the "
                 "run medians %s",
                 b.runs, o.frames, summary::shown(b.c.ratio, 3, "-").c_str());
    if (b.c.judged)
        std::fprintf(out, ", 95%% interval %s to %s: %s", summary::fixed(b.c.low, 3).c_str(),
                     summary::fixed(b.c.high, 3).c_str(), b.c.verdict.c_str());
    std::fputs(" (`orrery_summary --compare batch/driven-*.txt -- batch/batched-*.txt`).\n", out);
}

}  // namespace


namespace {

// The report's sections, in their order.
void writeFrameTimes(const Options& o, const Results& r, std::FILE* out) {
    std::fprintf(out, "Machine: %s; renderer %s (OpenGL %s) on Xvfb.\n\n", r.machine.c_str(),
                 r.renderer.name.c_str(), r.renderer.version.c_str());
    std::fprintf(out,
                 "%d rounds of %zu frames per series, the programs taking turns; frame times in "
                 "milliseconds from the programs' own timing lines (for orrery_cluster, rank 0's "
                 "whole call).\n\n",
                 o.rounds, o.frames);
    frameTable(r, out);
    std::fprintf(out, "\norrery_single / floor, median frame time: %s (rounds: %s).\n\n",
                 summary::fixed(median(r.singleOverFloor), 2).c_str(),
                 range(r.singleOverFloor, 2).c_str());
}

void writeRates(const Results& r, std::FILE* out) {
    std::fputs(
        "Wall-clock redraw rate per rank while every rank turns (redraws per second, median of "
        "rounds):\n\n",
        out);
    rateTable(r, out);
}

void writeStartups(const Options& o, const Results& r, std::FILE* out) {
    std::fprintf(out,
                 "\nStart-up against job size: seconds from the launcher's start, each rank on a "
                 "display of its own, median of %d starts; the floor is a program of the "
                 "project's own that only joins the job, prints a line and leaves.\n\n",
                 o.startups);
    startupTable(r, out);
    if (!r.rankKiB.empty()) {
        const summary::Stats m = summary::describe(r.rankKiB);
        std::fprintf(out,
                     "\nResident memory per rank with %d ranks up: median %s MiB, max %s MiB.\n",
                     r.jobs.back().ranks, summary::fixed(m.median / 1024, 1).c_str(),
                     summary::fixed(m.max / 1024, 1).c_str());
    }
}

void writeOtherFigures(const Options& o, const Results& r, std::FILE* out) {
    std::fputc('\n', out);
    summary::markdownHead({"other figures", ""}, out);
    summary::markdownRow(
        {"idle before any press, over " + summary::fixed(r.idle.wall, 1) + " s",
         summary::fixed(r.idle.cpu, 3) + " s of CPU, " + std::to_string(r.idle.lines) + " lines"},
        out);
    summary::markdownRow(
        {"start-up of orrery_single, exec to first timing line (median of " +
             std::to_string(r.singleStartups.size()) + ")",
         summary::fixed(median(r.singleStartups), 3) + " s (" + range(r.singleStartups, 3) + ")"},
        out);
    summary::markdownRow(
        {"peak resident memory after " + std::to_string(r.memory.warmFrames) + " frames",
         std::to_string(r.memory.peak1k / 1024) + " MiB"},
        out);
    summary::markdownRow(
        {"peak resident memory after " + std::to_string(o.memoryFrames) + " frames",
         std::to_string(r.memory.peakMany / 1024) + " MiB (" +
             std::to_string(r.memory.peakMany - r.memory.peak1k) + " KiB more)"},
        out);
}

}  // namespace

void writeReport(const Options& o, const Results& r, std::FILE* out) {
    writeFrameTimes(o, r, out);
    writeRates(r, out);
    writeStartups(o, r, out);
    writeOtherFigures(o, r, out);
    writeBatchCost(o, r.batch, out);
}

void writeData(const std::string& dir, const Results& r) {
    std::ofstream frames(dir + "/frametimes.dat");
    for (size_t i = 0; i < r.series.size(); ++i) {
        // A copy, since sorting in place would need the results to be mutable. After sorting, the
        // k-th time stands against (k + 1) / n: four frames get 0.25, 0.5, 0.75 and 1.
        std::vector<double> v = r.series[i].frames;
        std::sort(v.begin(), v.end());
        // The two newlines follow the previous block's own line end and so leave two blank lines,
        // which gnuplot takes as the border between indexed data sets.
        frames << (i ? "\n\n" : "") << "\"" << kSeries[i].name << "\"\n";
        for (size_t k = 0; k < v.size(); ++k)
            frames << summary::toMs(v[k]) << " " << static_cast<double>(k + 1) / v.size() << "\n";
    }
    std::ofstream startup(dir + "/startup.dat");
    for (const StartupResult& s : r.jobs)
        startup << s.ranks << " " << median(s.windows) << " " << median(s.lines) << " "
                << median(s.floor) << "\n";
    std::ofstream(dir + "/renderer.txt") << r.renderer.name << "\n";
}

}  // namespace bench
