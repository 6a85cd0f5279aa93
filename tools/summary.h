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

}  // namespace summary
