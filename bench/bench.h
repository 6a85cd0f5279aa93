// The benchmark's plain data: what it measures, with which options, and
// what it found; and the failure that ends a run.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "summary.h"

namespace bench {

enum class Program { floor, single, cluster };

// One frame-time series: a program, and for orrery_cluster its ranks.
struct Series {
    const char* name;
    Program program;
    int ranks;
};

inline constexpr Series kSeries[] = {
    {"floor", Program::floor, 1},
    {"orrery_single", Program::single, 1},
    {"orrery_cluster -n 1", Program::cluster, 1},
    {"orrery_cluster -n 2", Program::cluster, 2},
    {"orrery_cluster -n 4", Program::cluster, 4},
};

// How long any one step of a run may take: the benchmark runs long, on
// busy machines too.
inline constexpr double kDeadline = 600;

// The median of a series, as orrery_summary takes it.
inline double median(const std::vector<double>& v) { return summary::describe(v).median; }

// Job sizes for the start-up curve.
inline constexpr int kJobSizes[] = {1, 2, 4, 8, 16, 32};

// Displays needed: one per rank of the largest job.
constexpr int maxRanks() {
    int n = 1;
    for (const Series& s : kSeries) n = std::max(n, s.ranks);
    for (const int j : kJobSizes) n = std::max(n, j);
    return n;
}

// What a run is asked for; the defaults are the option rows'
// (orrery_bench.cpp).
struct Options {
    std::string outDir;
    int rounds = 0;
    size_t frames = 0, memoryFrames = 0;
    int startups = 0;  // starts per job size, and of orrery_single
};

// What one run of one series gives.
struct Run {
    std::vector<double> frames;  // the whole call; rank 0's for orrery_cluster
    std::vector<double> swap;    // orrery_cluster: rank 0's first swap alone
    std::vector<double> rates;   // orrery_cluster: redraws per wall-clock second, by rank
    std::string err;             // what the program wrote on standard error
};

struct SeriesResult {
    std::vector<double> frames, swap, roundMedians;
    std::vector<std::vector<double>> rates;  // per round, by rank
};

struct StartupResult {
    int ranks = 0;
    std::vector<double> windows, lines, floor;  // seconds, one per start
};

struct Renderer {
    std::string name, version;  // as the GL reports them
};

struct Idle {
    double wall = 0, cpu = 0;  // seconds
    size_t lines = 0;
};

// Memory is first looked at after this many frames (or at the end of a
// shorter run), once start-up's allocations are behind.
inline constexpr size_t kMemoryWarmFrames = 1000;

struct Memory {
    size_t warmFrames = 0;          // frames at the first look
    long peak1k = 0, peakMany = 0;  // KiB
};

// orrery_single under orrery_batch --frames beside orrery_single driven as
// the frame-time series are, run for run: B (batched) compared with A
// (driven) on the run medians.
struct BatchCost {
    size_t runs = 0;  // a side
    summary::Comparison c;
};

// Runs a side for the comparison: enough for a 95% interval with room.
inline constexpr int kBatchRuns = 8;

struct Results {
    std::string machine;
    Renderer renderer;
    std::vector<SeriesResult> series;     // as kSeries
    std::vector<double> singleOverFloor;  // per round, of the median frame times
    std::vector<StartupResult> jobs;      // as kJobSizes
    std::vector<double> rankKiB;          // resident memory of each rank at the largest job
    Idle idle;
    std::vector<double> singleStartups;  // orrery_single, exec to first line
    Memory memory;
    BatchCost batch;
};

// What ends a run: a program that did not do what it should, or an X error
// that no window's end explains. Thrown up to main, so that every handle's
// destructor runs on the way.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace bench
