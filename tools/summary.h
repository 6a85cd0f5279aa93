// Reading "Time Taken:" lines back: from orrery_single as they stand, and
// from orrery_cluster as its launcher labels them with the rank (MPICH's
// "[r] ", srun's "r: ", Open MPI's "[job,r]<stdout>:"), and the statistics
// of a set of frame times.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace summary {

// One stream of frame times: a whole program, or one rank of a job.
struct Series {
    std::vector<double> lines;  // in the order read
};

struct Parsed {
    Series unlabelled;            // "Time Taken: ..." lines
    std::map<int, Series> ranks;  // labelled "Time Taken: ..." lines, by rank
    size_t unreadable = 0;        // lines that are neither
};

// Adds one line (without its newline) to what has been read so far.
void readLine(const std::string& line, Parsed* into);

// Parses a whole text.
Parsed readText(const std::string& text);

struct Stats {
    size_t frames = 0;
    double mean = 0, median = 0, p90 = 0, p99 = 0, max = 0;
    double rate = 0;  // 1 / mean: what the mean frame time allows, not a wall-clock rate
};

// Percentiles by nearest rank: the smallest value with at least p percent
// of the values at or below it.
Stats describe(std::vector<double> values);

// orrery_cluster prints two lines per redraw: after the swap of the undrawn
// buffer, and after the whole call. Splits a rank's lines into the two;
// a trailing line without its partner is counted in `unpaired`.
struct Pairs {
    std::vector<double> swap, whole;
    size_t unpaired = 0;
};
Pairs pairUp(const std::vector<double>& lines);

// The series of one input, by name, in a fixed order: "orrery_single"
// (unlabelled lines), then "rank R whole call" and "rank R swap only" for
// each rank. `rank` is -1 for the unlabelled series.
struct Named {
    std::string name;
    int rank = -1;
    std::vector<double> values;
};
std::vector<Named> seriesOf(const Parsed& p, size_t* unpaired = nullptr);

// Two groups of runs, A and B, each run given by its median frame time.
// The ratio is B's median of run medians over A's. Its 95% interval comes
// from a bootstrap over runs: each group's runs are resampled with
// replacement `rounds` times from a fixed seed, and the 2.5th and 97.5th
// percentiles of the resampled ratios are taken.
struct Comparison {
    double ratio = 0;
    bool judged = false;  // fewer than 3 runs a side: no interval, no verdict
    double low = 0, high = 0;
    // "slower" (B's frames take longer), "faster", or "no difference"
    std::string verdict;
};
Comparison compare(const std::vector<double>& a, const std::vector<double>& b,
                   unsigned seed = 20261222, int rounds = 10000);

}  // namespace summary
