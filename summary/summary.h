// Reading "Time Taken:" lines back: from orrery_single as they stand, and
// from orrery_cluster as its launcher labels them with the rank (MPICH's
// "[r] ", srun's "r: ", Open MPI's "[job,r]<stdout>:"), and the statistics
// of a set of frame times.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "labels.h"

namespace summary {

// One stream of frame times: a whole program, or one rank of a job.
struct Series {
    std::vector<double> lines;  // in the order read
};

struct Parsed {
    Series unlabelled;  // "Time Taken: ..." lines
    // The unlabelled lines are one task's of orrery_cluster (--pairs):
    // each redraw two lines, the swap, then the whole call.
    bool unlabelledPairs = false;
    std::map<int, Series> ranks;  // labelled "Time Taken: ..." lines, by rank
    // Lines that are neither, the launchers' notices among them, and the
    // pieces of a rank's line whose rest never came.
    size_t unreadable = 0;
    // Frames left out at the start (--skip), over every series.
    size_t skipped = 0;
};

// A job's output read line by line, as it grows, whichever launcher
// labelled it: a line that a launcher took apart (Open MPI's pieces, or a
// notice in the middle) counts once it is whole again.
class Reading {
public:
    Reading();
    // Adds one line (without its newline) to what has been read so far.
    void line(const std::string& text);
    void line(const char* text, size_t n);
    // What has been read so far; pieces still waiting for their rest are
    // not in it.
    const Parsed& parsed() const { return parsed_; }
    // Room for `lines` plain timing lines, ahead of them: what a file's size
    // says it can hold, so that its frames are held without the copies of
    // a growing list.
    void expect(size_t lines) { parsed_.unlabelled.lines.reserve(lines); }
    // A line too long to be read (see kLongestLine): one unreadable line.
    void unreadableLine() { ++parsed_.unreadable; }
    // The output is over: a piece whose rest never came counts as unreadable.
    Parsed finish();

private:
    labels::Reader reader_;
    Parsed parsed_;
    void take(const labels::Item& item);
};

// The longest line that is read: a timing line is 21 bytes, a labelled
// one a few more. A longer line counts as one unreadable line, and is
// never held whole, so that reading takes bounded memory whatever it is
// given (/dev/zero, a binary file).
constexpr size_t kLongestLine = 4096;
// The longest frame time read, in seconds (over eleven days): a figure
// beyond it is no frame time, and its line is unreadable.
constexpr double kLongestFrame = 1e6;

// Reads a stream to its end, line by line, as a Reading reads lines;
// false when reading failed (errno says why).
bool readStream(std::FILE* in, Parsed* out);

// A figure that does not exist for its data (the spread of one frame, the
// rate of frames that took no time): NaN, shown as undefined by every
// format (a dash for people, an empty CSV field, JSON's null).
constexpr double kUndefined = std::numeric_limits<double>::quiet_NaN();
inline bool defined(double v) { return std::isfinite(v); }

struct Stats {
    size_t frames = 0;
    double mean = 0, median = 0, p90 = 0, p99 = 0, max = 0;
    // 1 / mean: what the mean frame time allows, not a wall-clock rate;
    // undefined for a mean of 0
    double rate = 0;
    double min = 0;
    double stddev = 0;  // the sample standard deviation (n - 1); undefined for one frame
};

// The median is the usual one: the middle value, or the mean of the two
// middle values of an even count, as hyperfine, ministat and numpy give
// it. p90 and p99 are by nearest rank: the smallest value with at least p
// percent of the values at or below it, always a frame time that was seen.
Stats describe(const std::vector<double>& values);

// orrery_cluster prints two lines per redraw: after the swap of the undrawn
// buffer, and after the whole call. Splits a rank's lines into the two;
// a trailing line without its partner is counted in `unpaired`.
struct Pairs {
    std::vector<double> swap, whole;
    size_t unpaired = 0;
};
Pairs pairUp(const std::vector<double>& lines);

// The series of one input, by name, in a fixed order: "orrery_single"
// (unlabelled lines; "orrery_cluster whole call" and "orrery_cluster swap
// only" when they are pairs), then "rank R whole call" and "rank R swap
// only" for each rank. `rank` is -1 for the unlabelled series.
struct Named {
    std::string name;
    int rank = -1;
    std::vector<double> values;
};
std::vector<Named> seriesOf(const Parsed& p, size_t* unpaired = nullptr);
// The same, taking the run apart: its frames move into the series rather
// than being copied.
std::vector<Named> seriesOf(Parsed&& p, size_t* unpaired = nullptr);

// The slow start (slowStart) of each series of a run, by name, with no copy
// of a series beyond what one needs.
std::vector<std::pair<std::string, size_t>> slowStarts(const Parsed& p);

// The statistics of every series of a set of runs read together, in the
// order seriesOf gives, and what could not be read or paired.
struct SeriesStats {
    std::string name;
    int rank = -1;
    Stats stats;
    // Its frame times in the order read, run after run; none without
    // `inOrder`, for an output that needs none.
    std::vector<double> times;
    // Its statistical outliers (see outliers), and the farthest of them.
    size_t outliers = 0;
    double farthest = 0;
};
struct Summary {
    std::vector<SeriesStats> series;
    size_t unpaired = 0, unreadable = 0;
};
// The runs are taken apart on the way, so that each frame is held once;
// without `inOrder` the statistics reorder the frames where they lie
// instead of in a copy of them.
Summary summarize(std::vector<Parsed> runs, bool inOrder = true);

// The run without the first `frames` frames of each of its series: lines
// of orrery_single, redraws (pairs of lines) of each rank.
Parsed skipFrames(Parsed p, size_t frames);

// The rank a file per task names, as srun's --output=timing-%t.txt names
// it: the digits its name ends in, before its extension ("timing-3.txt":
// 3); -1 when it ends in none, or for standard input ("-").
long rankInName(const std::string& file);

// One task's file of orrery_cluster read as the rank it is: its unlabelled
// lines, its pairs, become that rank's.
void asRank(Parsed* p, long rank);

// Unlabelled lines that look like orrery_cluster's pairs: in nearly every
// pair of lines (at least 8 pairs), the first time is several times
// shorter than the second, as a swap of an undrawn buffer is beside a
// whole redraw.
bool looksLikePairs(const std::vector<double>& lines);

// Unlabelled lines that look like a job's of orrery_cluster of several
// ranks without labels: not one task's pairs, but at least
// kMixedLongShare of them (8 at least, of 20 or more) several times the
// median, as rank 0's whole calls are beside every rank's swaps and the
// other ranks' whole calls, which draw nothing.
constexpr double kMixedLongShare = 0.05;
bool looksLikeMixedRanks(const std::vector<double>& lines);

// Whether a run gave any timing line at all.
bool hasTiming(const Parsed& p);

// Two groups of runs, A and B, each run given by its median frame time,
// compared by the exact Wilcoxon rank-sum (Mann-Whitney) test on the run
// medians, with its Hodges-Lehmann interval:
// - `ratio` is the median of the m x n ratios b_j / a_i, B's over A's;
// - [low, high] holds the true ratio with at least `confidence` (0.80 to
//   0.995), for any noise that changes B's run medians only by a factor;
// - the verdict is "slower" exactly when low > 1 and "faster" exactly when
//   high < 1: two groups drawn alike get either at most 1 - `confidence`
//   of the time;
// - `shift` is the difference B - A in seconds, the median of the m x n
//   differences b_j - a_i, with its interval [shiftLow, shiftHigh] from the
//   same test, as ministat gives the difference of two groups; `base`, A's
//   median run median, is what it is a percentage of.
// With too few runs no interval reaches that confidence: `judged` is then
// false, and only the ratio and the shift are given.
struct Comparison {
    double ratio = kUndefined;  // undefined where a run median is 0
    bool judged = false;
    double low = 0, high = 0;
    // "slower" (B's frames take longer), "faster", or "no difference proven"
    std::string verdict;
    // Why a comparison with runs enough is not judged: a run median of 0
    std::string unjudged;
    double shift = kUndefined, shiftLow = kUndefined, shiftHigh = kUndefined;
    double base = kUndefined;
};
Comparison compare(const std::vector<double>& a, const std::vector<double>& b,
                   double percent = 95);
// A difference in seconds (the shift, or an end of its interval) as a
// per cent of the comparison's base; undefined without a base above 0.
inline double percentOfBase(const Comparison& c, double seconds) {
    return defined(c.base) && c.base > 0 ? 100 * seconds / c.base : kUndefined;
}

// The fewest runs a side with which compare can judge at a confidence in
// per cent: 4 at 95 (with 3 and 3, the most extreme split still happens by
// chance once in 10), 3 at 90, 5 at 99.
size_t runsNeeded(double percent);

// The confidences that may be asked for, in per cent: ministat's.
constexpr double kConfidences[] = {80, 90, 95, 98, 99, 99.5};
// A confidence as it is written: "95", "99.5".
std::string levelText(double percent);

// One series compared: its run medians on each side and what they say.
struct SeriesComparison {
    std::string name;
    std::vector<double> a, b;  // the run medians, seconds
    Comparison c;
    double confidence = 95;  // per cent
    // Each run's frame times, in the order read, run by run.
    std::vector<std::vector<double>> aRuns, bRuns;
    // The sides' names: of their files, or as given (--name).
    std::string aName = "A", bName = "B";
};
// The series of A, in order, that B has too; a run without frames in a
// series adds nothing to it.
std::vector<SeriesComparison> compareRuns(const std::vector<Parsed>& a,
                                          const std::vector<Parsed>& b, double confidence = 95);

// The name of a side by its files: the common start of their names, without
// the digits and separators it ends in ("runs/a-1.txt", "runs/a-2.txt":
// "runs/a"), else the first file's name.
std::string sideName(const std::vector<std::string>& files);

// Statistical outliers among a series' frames, whose median is given, as
// hyperfine counts them: a frame whose modified z-score (0.6745 times its
// distance from the median, over the median absolute deviation) is over
// kOutlierScore. How many there are, and the farthest from the median
// (`*farthest`). None in a series of fewer than kOutliersFewest frames, or
// with no spread (a deviation of 0) to measure them by.
constexpr double kOutlierScore = 14.826;
constexpr size_t kOutliersFewest = 10;
size_t outliers(const std::vector<double>& frames, double median, double* farthest);

// Leading frames far slower than the rest of a run's series: how many of
// them there are (0 for none). A frame counts when it takes more than
// kSlowStart times the median of the frames after the first kSlowCounted,
// in a series of at least kSlowFewest frames; a run's first redraws
// (the window's first exposure, the renderer's first frame) are so.
// The medians these notes compare with are of at most kMostSampled frames,
// evenly spaced, which a long series' own median is within a hair of.
constexpr size_t kMostSampled = 65536;
double sampledMedian(const std::vector<double>& frames, size_t from);
constexpr double kSlowStart = 3;
constexpr size_t kSlowCounted = 10, kSlowFewest = 20;
size_t slowStart(const std::vector<double>& frames);

}  // namespace summary
