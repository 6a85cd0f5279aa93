// Reading timing lines back, as the summary tool does.
#include "summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>

#include "summary_drive.h"
#include "summary_options.h"
#include "writers.h"

namespace {

TEST(Summary, ReadsPlainAndRankLabelledLinesAndCountsTheRest) {
    const summary::Parsed p = summary::readText(
        "Time Taken: 0.002000\n"
        "[0] Time Taken: 0.000100\n"
        "[12] Time Taken: 0.000300\r\n"
        "[0] Time Taken: 0.004000\n"
        "[mpiexec@vm] Sending Ctrl-C to processes as requested\n"
        "Time Taken: \n"
        "Time Taken: 0.1x\n"
        "Time Taken: 0x10\n"  // only as the viewer writes them: digits, a point, digits
        "Time Taken: 1e-400\n"
        "Time Taken: 1.5e-3\n"
        "Time Taken: inf\n"
        "Time Taken: nan\n"
        "Time Taken: -0.001000\n"
        "Time Taken: 12\n"
        "Time Taken: .5\n"
        "Time Taken: 0.001000 \n"
        "Time Take\n"
        "[3]Time Taken: 0.1\n"
        "\n"
        "=   BAD TERMINATION OF ONE OF YOUR APPLICATION PROCESSES\n"
        "Time Taken: 0.003000");  // a last line without its newline still counts
    EXPECT_EQ(p.unlabelled.lines, (std::vector<double>{0.002, 0.003}));
    ASSERT_EQ(p.ranks.size(), 2u);
    EXPECT_EQ(p.ranks.at(0).lines, (std::vector<double>{0.0001, 0.004}));
    EXPECT_EQ(p.ranks.at(12).lines, (std::vector<double>{0.0003}));
    EXPECT_EQ(p.unreadable, 15u);  // the blank line is no line at all
}

// A line past the bound is one unreadable line, however long, with or
// without its end, and the lines around it are read as ever.
TEST(Summary, ALineTooLongToReadCountsOnceAndTheRestIsRead) {
    // A timing line as long as the bound: its zeros are digits all the same.
    const std::string head = "Time Taken: ", tail = "0.004000";
    const std::string longest =
        head + std::string(summary::kLongestLine - head.size() - tail.size(), '0') + tail;
    const summary::Parsed p = summary::readText(
        "Time Taken: 0.001000\n" + std::string(10 * summary::kLongestLine, '\0') +
        "\nTime Taken: 0.002000\n" + longest + "\n" + longest + "0\nTime Taken: 0.003000\n" +
        std::string(3 * summary::kLongestLine, '7'));
    EXPECT_EQ(p.unlabelled.lines, (std::vector<double>{0.001, 0.002, 0.004, 0.003}));
    EXPECT_EQ(p.unreadable, 3u);  // the NULs, the line one past the bound, the last
    // A stream reads as the text does.
    const std::string text = "[0] Time Taken: 0.001000\n" + longest + "0\n[0] Time Taken: 0.0";
    std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ASSERT_NE(f, nullptr);
    summary::Parsed s;
    ASSERT_TRUE(summary::readStream(f, &s));
    std::fclose(f);
    EXPECT_EQ(s.ranks.at(0).lines, (std::vector<double>{0.001, 0.0}));
    EXPECT_EQ(s.unreadable, 1u);
}

TEST(Summary, ReadsEveryLaunchersLabels) {
    struct Case {
        const char* line;
        int rank;  // -1: unreadable
    };
    const Case cases[] = {
        {"[3] Time Taken: 0.001000", 3},  // MPICH's hydra
        {"0: Time Taken: 0.001000", 0},   // srun -l
        {" 7: Time Taken: 0.001000", 7},  // srun -l, padded to two digits
        {"11: Time Taken: 0.001000", 11},
        {"[1,0]<stdout>:Time Taken: 0.001000", 0},  // Open MPI 4.1's --tag-output
        {"[48213,12]<stdout>:Time Taken: 0.001000", 12},
        {"[1,0]<stdout>: Time Taken: 0.001000", 0},  // Open MPI 5's: a space after the tag
        {"[48213,12]<stdout>: Time Taken: 0.001000", 12},
        {"[1,0]<stderr>:Time Taken: 0.001000", -1},  // not the timing stream
        {"[1,0]<stderr>: Time Taken: 0.001000", -1},
        {"[1,0]<stdout>:  Time Taken: 0.001000", -1},  // one space at most
        {"[1]<stdout>:Time Taken: 0.001000", -1},
        {"0:Time Taken: 0.001000", -1},  // srun puts a space after the colon
        {"x0: Time Taken: 0.001000", -1},
        {"0: Time Taken: 0.0x", -1},
        {"srun: Job step aborted: Waiting up to 32 seconds for job step to finish.", -1},
        {"[mpiexec@host] Sending Ctrl-C to processes as requested", -1},
        {"--------------------------------------------------------------------------", -1},
        {"mpirun noticed that process rank 0 with PID 0 on node vm exited on signal 2", -1},
    };
    for (const Case& c : cases) {
        const summary::Parsed p = summary::readText(c.line);
        if (c.rank < 0) {
            EXPECT_TRUE(p.ranks.empty() && p.unlabelled.lines.empty()) << c.line;
            EXPECT_EQ(p.unreadable, 1u) << c.line;
            continue;
        }
        ASSERT_EQ(p.ranks.size(), 1u) << c.line;
        EXPECT_EQ(p.ranks.begin()->first, c.rank) << c.line;
        EXPECT_EQ(p.ranks.begin()->second.lines, (std::vector<double>{0.001})) << c.line;
    }
}

// Output forwarded faster than Open MPI reads it: a read that ends inside a
// rank's line sends that piece labelled, another rank's line may follow on
// the same line, and the rest of the line comes with its own label.
TEST(Summary, JoinsTheLinePiecesOpenMpiLabelledApart) {
    const summary::Parsed p = summary::readText(
        "[1,2]<stdout>:Time Taken: 0.000100\n"
        "[1,2]<stdout>:T[1,0]<stdout>:Time Taken: 0.000200\n"
        "[1,2]<stdout>:ime Taken: 0.000300\n"
        "[1,1]<stdout>:Time Taken:[1,1]<stdout>: 0.000400\n"  // split before a space
        "[1,0]<stdout>:Time [1,2]<stdout>:Ti[1,0]<stdout>:Taken: 0.000500\n"
        "[1,2]<stdout>:me Taken: 0.000600\n"
        "[1,0]<stdout>:Time Taken: 0.000700 [x]\n"  // a bracket alone is no label
        "[1,1]<stdout>:Time Tak");                  // its rest never came
    ASSERT_EQ(p.ranks.size(), 3u);
    EXPECT_EQ(p.ranks.at(0).lines, (std::vector<double>{0.0002, 0.0005}));
    EXPECT_EQ(p.ranks.at(1).lines, (std::vector<double>{0.0004}));
    EXPECT_EQ(p.ranks.at(2).lines, (std::vector<double>{0.0001, 0.0003, 0.0006}));
    EXPECT_EQ(p.unreadable, 2u);

    // Only Open MPI's labels part a line: one in a hydra line stays text.
    EXPECT_EQ(summary::readText("[0] T[1,0]<stdout>:ime Taken: 0.1\n").unreadable, 1u);
}

// Hydra writes its notice the moment it is signalled, between a rank's
// label and the rest of its line, into the same file when standard error
// goes there too (2>&1, srun without -e): the line counts whole, the
// notice as unreadable, and the pairs stay in step.
TEST(Summary, ALineANoticeSplitCountsWholeAndThePairsStayInStep) {
    const summary::Parsed p = summary::readText(
        "[0] Time Taken: 0.001000\n"
        "[0] Time Taken: 0.002000\n"
        "[0] Time Taken: 0.001000\n"
        "[0] Time Taken: 0.002000\n"
        "[0] Time Ta[mpiexec@host] Sending Ctrl-C to processes as requested\n"
        "ken: 0.001000\n"
        "[0] Time Taken: 0.002000\n"
        "[0] Time Taken: 0.001000\n"
        "[0] Time Taken: 0.002000\n");
    EXPECT_EQ(p.unreadable, 1u);
    ASSERT_EQ(p.ranks.size(), 1u);
    const summary::Pairs pairs = summary::pairUp(p.ranks.at(0).lines);
    EXPECT_EQ(pairs.unpaired, 0u);
    EXPECT_EQ(pairs.swap, std::vector<double>(4, 0.001));
    EXPECT_EQ(pairs.whole, std::vector<double>(4, 0.002));
}

// A rank's line that merely holds a launcher's words (srun's, here) is that
// rank's own unreadable line: no timing line is glued to it, and every
// pair of every rank stays in step.
TEST(Summary, ALineThatHoldsALaunchersWordsLosesNoTimingLine) {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += "[0] Time Taken: 0.000100\n[0] Time Taken: 0.002000\n";
        if (i == 100) text += "[1] rank 1 says: launched under srun: ok\n";
    }
    text += "warning: this job was started by srun: see the log\n[0] Time Taken: 0.000100\n";
    const summary::Parsed p = summary::readText(text + "[0] Time Taken: 0.002000\n");
    EXPECT_EQ(p.unreadable, 2u);
    const summary::Pairs pairs = summary::pairUp(p.ranks.at(0).lines);
    EXPECT_EQ(pairs.unpaired, 0u);
    EXPECT_EQ(pairs.swap, std::vector<double>(201, 0.0001));
    EXPECT_EQ(pairs.whole, std::vector<double>(201, 0.002));
}

// A frame time is read as exactly the double that strtod makes of its text,
// whatever its digits: the figures are then ministat's, digit for digit.
TEST(Summary, EveryFrameTimeIsTheNumberItsTextSays) {
    std::mt19937_64 g(7);
    std::vector<std::string> texts = {"0.000001", "0.1", "999999.999999", "1000000.000000",
                                      "0.30000000000000004", "12345678901234567890.5",
                                      "9007199254740993.0", "0.00000000000000000000000123"};
    for (int i = 0; i < 20000; ++i) {
        char t[64];
        std::snprintf(t, sizeof t, "%.*f", static_cast<int>(g() % 12) + 1,
                      std::ldexp(static_cast<double>(g() % (1ULL << 40)), -static_cast<int>(g() % 50)));
        texts.push_back(t);
    }
    std::string text;
    for (const std::string& t : texts) text += "Time Taken: " + t + "\n";
    const summary::Parsed p = summary::readText(text);
    std::vector<std::pair<double, std::string>> expected;  // beyond any frame time: unreadable
    for (const std::string& t : texts) {
        const double v = std::strtod(t.c_str(), nullptr);
        if (v <= summary::kLongestFrame) expected.emplace_back(v, t);
    }
    ASSERT_EQ(p.unlabelled.lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(p.unlabelled.lines[i], expected[i].first) << expected[i].second;
}

TEST(Summary, EmptyInputHasNoFrames) {
    const summary::Parsed p = summary::readText("");
    EXPECT_TRUE(p.unlabelled.lines.empty());
    EXPECT_TRUE(p.ranks.empty());
    EXPECT_EQ(p.unreadable, 0u);
    const summary::Stats s = summary::describe({});
    EXPECT_EQ(s.frames, 0u);
    EXPECT_EQ(s.rate, 0);
}

// Each run warms up: its first frames go, per series, and a rank's frame
// is a pair of lines.
TEST(Summary, SkipsTheFirstFramesOfEachSeries) {
    const summary::Parsed p = summary::skipFrames(
        summary::readText("Time Taken: 0.016000\nTime Taken: 0.002000\nTime Taken: 0.003000\n"
                          "[0] Time Taken: 0.001000\n[0] Time Taken: 0.015000\n"
                          "[0] Time Taken: 0.001000\n[0] Time Taken: 0.002000\n"
                          "[1] Time Taken: 0.001000\n"),
        1);
    EXPECT_EQ(p.unlabelled.lines, (std::vector<double>{0.002, 0.003}));
    EXPECT_EQ(p.ranks.at(0).lines, (std::vector<double>{0.001, 0.002}));
    EXPECT_TRUE(p.ranks.at(1).lines.empty());
}

// One task's file: pairs are told by their look, and read as pairs when
// asked.
TEST(Summary, OneTasksUnlabelledLinesAsPairs) {
    auto alternating = [](size_t pairs, size_t offBeat) {
        std::vector<double> v;
        for (size_t i = 0; i < pairs; ++i) {
            const bool off = i < offBeat;
            v.push_back(off ? 0.002 : 0.0004);
            v.push_back(off ? 0.002 : 0.0031);
        }
        return v;
    };
    const struct {
        const char* what;
        std::vector<double> lines;
        bool pairs;
    } cases[] = {
        {"ten pairs", alternating(10, 0), true},
        {"one in ten off the beat", alternating(10, 1), true},
        {"two in ten off the beat", alternating(10, 2), false},
        {"too few to tell", alternating(7, 0), false},
        {"orrery_single's even lines", alternating(10, 10), false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(summary::looksLikePairs(c.lines), c.pairs) << c.what;

    summary::Parsed p = summary::readText(
        "Time Taken: 0.000400\nTime Taken: 0.003100\nTime Taken: 0.000500\nTime Taken: 0.003000\n"
        "Time Taken: 0.000400\n");
    p.unlabelledPairs = true;
    size_t unpaired = 0;
    const std::vector<summary::Named> s = summary::seriesOf(p, &unpaired);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].name, "orrery_cluster whole call");
    EXPECT_EQ(s[0].values, (std::vector<double>{0.0031, 0.003}));
    EXPECT_EQ(s[1].name, "orrery_cluster swap only");
    EXPECT_EQ(s[1].values, (std::vector<double>{0.0004, 0.0005}));
    EXPECT_EQ(unpaired, 1u);
    // A redraw is a pair: skipping one takes two lines.
    EXPECT_EQ(summary::skipFrames(p, 1).unlabelled.lines,
              (std::vector<double>{0.0005, 0.003, 0.0004}));
}

TEST(Summary, PairsEachRedrawsTwoLines) {
    const summary::Pairs p = summary::pairUp({0.1, 0.3, 0.2, 0.5, 0.4});
    EXPECT_EQ(p.swap, (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(p.whole, (std::vector<double>{0.3, 0.5}));
    EXPECT_EQ(p.unpaired, 1u);
}

TEST(Summary, TheUsualMedianAndPercentilesByNearestRank) {
    std::vector<double> v;
    for (int i = 100; i >= 1; --i) v.push_back(i / 1000.0);  // 0.001 .. 0.100, unsorted
    const summary::Stats s = summary::describe(v);
    EXPECT_EQ(s.frames, 100u);
    EXPECT_DOUBLE_EQ(s.median, 0.0505);  // between the 50th and the 51st
    EXPECT_DOUBLE_EQ(s.min, 0.001);
    EXPECT_NEAR(s.stddev, 0.0290115, 1e-7);  // numpy's std(ddof=1)
    EXPECT_DOUBLE_EQ(s.p90, 0.090);
    EXPECT_DOUBLE_EQ(s.p99, 0.099);
    EXPECT_DOUBLE_EQ(s.max, 0.100);
    EXPECT_NEAR(s.mean, 0.0505, 1e-12);
    EXPECT_NEAR(s.rate, 1 / 0.0505, 1e-9);

    const summary::Stats three = summary::describe({0.3, 0.1, 0.2});
    EXPECT_DOUBLE_EQ(three.median, 0.2);
    EXPECT_DOUBLE_EQ(three.p99, 0.3);
    // As hyperfine, ministat and numpy give them for 1, 2, 3 and 4 ms.
    const summary::Stats four = summary::describe({0.004, 0.001, 0.003, 0.002});
    EXPECT_DOUBLE_EQ(four.median, 0.0025);
    EXPECT_DOUBLE_EQ(four.p90, 0.004);
    EXPECT_NEAR(four.stddev, 0.00129099, 1e-8);
    const summary::Stats one = summary::describe({0.007});
    EXPECT_DOUBLE_EQ(one.median, 0.007);
    EXPECT_TRUE(std::isnan(one.stddev)) << "one frame has no spread: " << one.stddev;
    // Frames that took no time (below the lines' microsecond) allow no rate.
    const summary::Stats zeros = summary::describe({0, 0, 0});
    EXPECT_EQ(zeros.mean, 0);
    EXPECT_TRUE(std::isnan(zeros.rate)) << zeros.rate;
}

// Long series, whose order statistics are taken without a sort: the
// figures are a sort's, whatever the shape of the frames, even counts and
// odd, ties, one far frame among close ones, a spread over many scales.
TEST(Summary, LongSeriesHaveTheSortsOwnFigures) {
    std::mt19937_64 g(49);
    std::uniform_real_distribution<double> u(0, 1);
    auto series = [&g](size_t n, auto frame) {
        std::vector<double> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = frame(i);
        std::shuffle(v.begin(), v.end(), g);
        return v;
    };
    const struct {
        const char* what;
        std::vector<double> frames;
    } cases[] = {
        {"spread evenly, even", series(200000, [&](size_t) { return 0.001 + 0.002 * u(g); })},
        {"spread evenly, odd", series(200001, [&](size_t) { return 0.001 + 0.002 * u(g); })},
        {"whole microseconds, many ties",
         series(300000, [&](size_t) { return std::round(1000 + 2000 * u(g)) / 1e6; })},
        {"one far frame among close ones",
         series(200000, [&](size_t i) { return i == 0 ? 1e6 : 0.002 + 1e-9 * u(g); })},
        {"over many scales", series(200000, [&](size_t) { return std::pow(10.0, -9 + 12 * u(g)); })},
        {"two values", series(150000, [](size_t i) { return i % 3 == 0 ? 0.004 : 0.001; })},
        {"one value", series(100000, [](size_t) { return 0.002; })},
    };
    for (const auto& c : cases) {
        const std::vector<double> before = c.frames;
        std::vector<double> sorted = c.frames;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        auto nearestRank = [&](double p) {
            return sorted[std::max<size_t>(static_cast<size_t>(std::ceil(p / 100 * n)), 1) - 1];
        };
        auto medianOfSorted = [](const std::vector<double>& v) {
            const size_t m = v.size() / 2;
            return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
        };
        const double median = medianOfSorted(sorted);
        const summary::Stats s = summary::describe(c.frames);
        EXPECT_EQ(s.median, median) << c.what;
        EXPECT_EQ(s.p90, nearestRank(90)) << c.what;
        EXPECT_EQ(s.p99, nearestRank(99)) << c.what;
        EXPECT_EQ(s.min, sorted.front()) << c.what;
        EXPECT_EQ(s.max, sorted.back()) << c.what;
        // The outliers by the deviation a sort of the distances gives.
        std::vector<double> distances;
        for (const double x : sorted) distances.push_back(std::fabs(x - median));
        std::sort(distances.begin(), distances.end());
        const double deviation = medianOfSorted(distances);
        size_t expected = 0;
        if (deviation > 0)
            for (const double d : distances) expected += 0.6745 * d / deviation > summary::kOutlierScore;
        double farthest = 0;
        EXPECT_EQ(summary::outliers(c.frames, s.median, &farthest), expected) << c.what;
        EXPECT_EQ(c.frames, before) << c.what << ": the frames were moved";
    }
}

}  // namespace

namespace {

// Run medians as a noisy machine gives them: log-normal around `median`.
std::vector<double> runs(std::mt19937_64* g, size_t n, double sigma, double median = 1.0) {
    std::normal_distribution<double> z(0, sigma);
    std::vector<double> v;
    for (size_t i = 0; i < n; ++i) v.push_back(median * std::exp(z(*g)));
    return v;
}

}  // namespace

TEST(Compare, PlainCasesAndTheFewestRunsThatCanBeJudged) {
    struct Case {
        const char* what;
        std::vector<double> a, b;
        bool judged;
        const char* verdict;
    };
    const Case cases[] = {
        {"B twice as slow, 4 a side", {1, 1.1, 0.9, 1.05}, {2, 2.1, 1.9, 2.05}, true, "slower"},
        {"B twice as fast, 4 a side", {2, 2.1, 1.9, 2.05}, {1, 1.1, 0.9, 1.05}, true, "faster"},
        {"interleaved, 4 a side",
         {1, 1.2, 1.4, 1.6},
         {1.1, 1.3, 1.5, 1.7},
         true,
         "no difference proven"},
        {"B twice as slow, 3 a side", {1, 1.1, 0.9}, {2, 2.1, 1.9}, false, ""},
        {"one run a side", {1}, {2}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const summary::Comparison k = summary::compare(c.a, c.b);
        EXPECT_EQ(k.judged, c.judged);
        EXPECT_EQ(k.verdict, c.verdict);
        if (std::string(c.verdict) == "slower") {
            EXPECT_GT(k.ratio, 1.5);
        }
        if (std::string(c.verdict) == "faster") {
            EXPECT_LT(k.ratio, 0.75);
        }
        if (k.judged) {
            EXPECT_LE(k.low, k.ratio);
            EXPECT_GE(k.high, k.ratio);
        }
    }
    // The fewest runs a side, by level: 4 and 4 reach 95% but not 99%.
    EXPECT_EQ(summary::runsNeeded(80), 3u);
    EXPECT_EQ(summary::runsNeeded(90), 3u);
    EXPECT_EQ(summary::runsNeeded(95), 4u);
    EXPECT_EQ(summary::runsNeeded(98), 5u);
    EXPECT_EQ(summary::runsNeeded(99), 5u);
    EXPECT_EQ(summary::runsNeeded(99.5), 6u);
    const std::vector<double> a = {1, 1.1, 0.9, 1.05}, b = {2, 2.1, 1.9, 2.05};
    EXPECT_FALSE(summary::compare(a, b, 99).judged);
    EXPECT_TRUE(summary::compare({1, 1.1, 0.9}, {2, 2.1, 1.9}, 90).judged);
    // A higher level, a wider interval.
    const std::vector<double> a8 = {1, 1.1, 0.9, 1.05, 1.02, 0.97, 1.08, 0.93};
    const std::vector<double> b8 = {1.2, 1.1, 1.3, 1.15, 1.25, 1.05, 1.22, 1.18};
    const summary::Comparison at90 = summary::compare(a8, b8, 90),
                              at99 = summary::compare(a8, b8, 99);
    EXPECT_LT(at99.low, at90.low);
    EXPECT_GT(at99.high, at90.high);
}

// The sentence at every level that may be asked for, both ways round: it
// names the faster side first and the level asked for, and its figure and
// ± are the ratio and the larger side of its interval (or of the inverse's,
// when B is the faster); runs alike prove no difference at that level.
TEST(Compare, TheSentenceAtEveryLevelBothWaysRound) {
    const std::vector<double> quick = {1, 1.1, 0.9, 1.05, 1.02, 0.97, 1.08, 0.93};
    const std::vector<double> slow = {2, 2.3, 1.8, 2.1, 2.2, 1.9, 2.15, 1.95};
    const std::vector<double> alike = {1.01, 1.09, 0.92, 1.04, 1.0, 0.96, 1.07, 0.95};
    auto twoDigits = [](double v) {
        char s[32];
        std::snprintf(s, sizeof s, "%.2f", v);
        return std::string(s);
    };
    for (const double level : summary::kConfidences) {
        const std::string at = " at " + summary::levelText(level) + "% confidence";
        for (const bool bSlower : {true, false}) {
            summary::SeriesComparison s;
            s.name = "orrery_single";
            s.aName = "a";
            s.bName = "b";
            s.confidence = level;
            s.a = bSlower ? quick : slow;
            s.b = bSlower ? slow : quick;
            s.c = summary::compare(s.a, s.b, level);
            SCOPED_TRACE(summary::levelText(level) + (bSlower ? "%, B slower" : "%, B faster"));
            ASSERT_TRUE(s.c.judged);
            ASSERT_EQ(s.c.verdict, bSlower ? "slower" : "faster");
            // By hand: A faster by B/A, or B faster by A/B, whose interval
            // is the inverse of B/A's, its ends swapped.
            const double times = bSlower ? s.c.ratio : 1 / s.c.ratio;
            const double low = bSlower ? s.c.low : 1 / s.c.high;
            const double high = bSlower ? s.c.high : 1 / s.c.low;
            const std::string expected = std::string(bSlower ? "'a'" : "'b'") + " ran " +
                                         twoDigits(times) + " ± " +
                                         twoDigits(std::max(times - low, high - times)) +
                                         " times faster than " + (bSlower ? "'b'" : "'a'") + at;
            EXPECT_EQ(summary::sentence(s), expected);
            EXPECT_GT(times, 1.5);
        }
        summary::SeriesComparison same;
        same.confidence = level;
        same.a = quick;
        same.b = alike;
        same.c = summary::compare(same.a, same.b, level);
        EXPECT_EQ(summary::sentence(same), "No difference proven" + at) << level;
    }
}

// The difference B - A in seconds, as ministat gives it, from the same test:
// a known shift is inside its interval, and the interval holds 0 exactly
// when the verdict is that no difference is proven, as the ratio's does.
TEST(Compare, TheDifferenceInSecondsAndItsIntervalAgreeWithTheVerdict) {
    const std::vector<double> a = {0.0010, 0.0011, 0.0012, 0.0013};
    std::vector<double> later;
    for (const double x : a) later.push_back(x + 0.001);
    const summary::Comparison k = summary::compare(a, later);
    EXPECT_NEAR(k.shift, 0.001, 1e-12);
    EXPECT_LE(k.shiftLow, 0.001);
    EXPECT_GE(k.shiftHigh, 0.001);
    EXPECT_GT(k.shiftLow, 0) << "a plain shift with no overlap";
    EXPECT_DOUBLE_EQ(k.base, 0.00115);
    const summary::Comparison same = summary::compare(a, a);
    EXPECT_EQ(same.verdict, "no difference proven");
    EXPECT_LE(same.shiftLow, 0);
    EXPECT_GE(same.shiftHigh, 0);
    // Too few runs: the shift, with no interval.
    const summary::Comparison one = summary::compare({0.001}, {0.003});
    EXPECT_DOUBLE_EQ(one.shift, 0.002);
    EXPECT_TRUE(std::isnan(one.shiftLow));
}

// A side is named by its files; the start of a run is slow when its first
// frames take several times the rest's median.
TEST(Compare, SidesAreNamedByTheirFilesAndSlowStartsAreFound) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> names = {
        {{"runs/a-1.txt", "runs/a-2.txt", "runs/a-3.txt"}, "runs/a"},
        {{"before_01.txt", "before_02.txt"}, "before"},
        {{"x.txt", "y.txt"}, "x.txt"},
        {{"runs/1.txt", "runs/2.txt"}, "runs/1.txt"},
        {{"only.txt"}, "only.txt"},
    };
    for (const auto& [files, name] : names) EXPECT_EQ(summary::sideName(files), name) << files[0];
    std::vector<double> frames(30, 0.002);
    EXPECT_EQ(summary::slowStart(frames), 0u);
    frames[0] = 0.016;
    EXPECT_EQ(summary::slowStart(frames), 1u);
    frames[1] = 0.009;
    EXPECT_EQ(summary::slowStart(frames), 2u);
    frames[1] = 0.005;  // not three times the rest
    EXPECT_EQ(summary::slowStart(frames), 1u);
    EXPECT_EQ(summary::slowStart(std::vector<double>(frames.begin(), frames.begin() + 19)), 0u)
        << "too few frames to tell a start from the rest";
}

// The promise of each level's interval, shown by simulation from a fixed
// seed: two groups drawn from one distribution get "slower" or "faster" at
// most 1 - level of the time at every group size the tool judges, and the
// verdict always agrees with the interval. At 95%, 40,000 trials a case put
// 5.33% three standard errors above 5%; a bootstrap of medians at 4 a side,
// at about 6%, fails.
TEST(Compare, TwoGroupsDrawnAlikeGetAVerdictAtMostAsOftenAsTheLevelAllows) {
#ifdef __SANITIZE_ADDRESS__
    // Under the sanitizers, which look for faults of memory and not of
    // statistics, a tenth of the trials (the bound widens with them) runs
    // the same code in a tenth of the time: 40,000 a case took 13 minutes
    // of a 2-core CI.
    const int trials = 4000;
#else
    const int trials = 40000;
#endif
    std::mt19937_64 g(20261222);
    for (const double level : summary::kConfidences)
        for (const double sigma : {0.05, 0.3}) {
            const double alpha = 1 - level / 100.0;
            const double bound = alpha + 3 * std::sqrt(alpha * (1 - alpha) / trials);
            for (size_t n = summary::runsNeeded(level); n <= 10; ++n) {
                SCOPED_TRACE(summary::levelText(level) + "%, sigma " + std::to_string(sigma) +
                             ", " + std::to_string(n) + " a side");
                int verdicts = 0, disagreements = 0;
                for (int t = 0; t < trials; ++t) {
                    const summary::Comparison k =
                        summary::compare(runs(&g, n, sigma), runs(&g, n, sigma), level);
                    ASSERT_TRUE(k.judged);
                    if (k.verdict != "no difference proven") ++verdicts;
                    const std::string fromInterval = k.low > 1    ? "slower"
                                                     : k.high < 1 ? "faster"
                                                                  : "no difference proven";
                    if (fromInterval != k.verdict) ++disagreements;
                }
                EXPECT_LE(static_cast<double>(verdicts) / trials, bound) << verdicts << " verdicts";
                EXPECT_EQ(disagreements, 0);
            }
        }
}

// And its power: at a spread of 0.1 in the log run medians, a real 15%
// slowdown is found in at least 60% of trials with 8 runs a side, the
// number the README recommends (7 a side find it in about 59%).
TEST(Compare, ARealFifteenPercentSlowdownIsFoundWithEightRunsASide) {
    const int trials = 4000;
    std::mt19937_64 g(7);
    int found = 0;
    for (int t = 0; t < trials; ++t) {
        const summary::Comparison k = summary::compare(runs(&g, 8, 0.1), runs(&g, 8, 0.1, 1.15));
        if (k.verdict == "slower") ++found;
    }
    EXPECT_GE(static_cast<double>(found) / trials, 0.60) << found << " of " << trials;
}

namespace {

// A stream to hand the option parser, read back once it has written.
class Captured {
public:
    Captured() : f_(std::tmpfile()) {}
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    ~Captured() {
        if (f_ != nullptr) std::fclose(f_);
    }
    std::FILE* get() const { return f_; }
    std::string text() const {
        std::string s;
        std::rewind(f_);
        for (int c; (c = std::fgetc(f_)) != EOF;) s += static_cast<char>(c);
        return s;
    }

private:
    std::FILE* f_;
};

}  // namespace

TEST(Options, ParseAsDeclared) {
    // A command line, and what parsing it gives: the options read, to go on
    // with (goesOn, then what differs from the defaults, by name), or the
    // status it ends with and what each stream starts with.
    struct Case {
        std::vector<std::string> args;
        int status = -1;  // -1: go on
        std::string out, err;
        std::string format = "table";
        bool compare = false;
        std::vector<std::string> a = {"-"}, b;
        size_t skip = 0;
        double confidence = 95;
        std::vector<std::string> names;

        static Case goesOn(std::vector<std::string> args) {
            Case c;
            c.args = std::move(args);
            return c;
        }
        static Case ends(std::vector<std::string> args, int status, std::string out,
                         std::string err) {
            Case c = goesOn(std::move(args));
            c.status = status;
            c.out = std::move(out);
            c.err = std::move(err);
            return c;
        }
        static Case refused(std::vector<std::string> args, std::string err) {
            return ends(std::move(args), 2, "", std::move(err));
        }
        Case files(std::vector<std::string> v) const {
            Case c = *this;
            c.a = std::move(v);
            return c;
        }
        Case comparing(std::vector<std::string> sideA, std::vector<std::string> sideB) const {
            Case c = files(std::move(sideA));
            c.compare = true;
            c.b = std::move(sideB);
            return c;
        }
        Case in(std::string f) const {
            Case c = *this;
            c.format = std::move(f);
            return c;
        }
        Case skipping(size_t n) const {
            Case c = *this;
            c.skip = n;
            return c;
        }
        Case at(double percent) const {
            Case c = *this;
            c.confidence = percent;
            return c;
        }
        Case named(std::vector<std::string> n) const {
            Case c = *this;
            c.names = std::move(n);
            return c;
        }
    };
    const Case cases[] = {
        Case::goesOn({}),
        Case::goesOn({"x", "-", "y"}).files({"x", "-", "y"}),
        Case::goesOn({"--format", "csv", "x"}).in("csv").files({"x"}),
        Case::goesOn({"--format=json"}).in("json"),
        Case::goesOn({"--", "--format", "--"}).files({"--format", "--"}),
        Case::goesOn({"--compare", "a", "--", "b", "--format", "markdown"})
            .in("markdown")
            .comparing({"a"}, {"b"}),
        Case::goesOn({"--skip", "3", "x"}).files({"x"}).skipping(3),
        Case::goesOn({"--confidence=99", "--compare", "a", "--", "b"})
            .comparing({"a"}, {"b"})
            .at(99),
        Case::refused({"--plot", "frames.jpg"},
                      "orrery_summary: --plot needs a file ending in .svg or .png, not "
                      "\"frames.jpg\""),
        Case::refused({"--plot-size=50x50"},
                      "orrery_summary: --plot-size needs WIDTHxHEIGHT, each 100 to 20000"),
        Case::refused({"--plot-size", "800"}, "orrery_summary: --plot-size needs WIDTHxHEIGHT"),
        Case::refused({"--confidence", "85"},
                      "orrery_summary: --confidence is 80, 90, 95, 98, 99 or 99.5, not \"85\""),
        Case::goesOn({"--confidence=99.5", "--compare", "a", "--", "b"})
            .comparing({"a"}, {"b"})
            .at(99.5),
        Case::goesOn({"--compare", "--name", "old", "--name=new", "a", "--", "b"})
            .comparing({"a"}, {"b"})
            .named({"old", "new"}),
        Case::refused({"--compare", "--name", "x", "--name", "y", "--name", "z", "a", "--", "b"},
                      "orrery_summary: --name names two sides at most"),
        Case::refused({"--name", "x", "a"}, "orrery_summary: --name names the sides of --compare"),
        Case::goesOn({"--skip=0", "--compare", "a", "--", "b"}).comparing({"a"}, {"b"}),
        Case::refused({"--skip", "-1"},
                      "orrery_summary: --skip needs a number of frames, not \"-1\""),
        Case::refused({"--skip=2x"}, "orrery_summary: --skip needs a number"),
        Case::ends({"--help", "--bogus"}, 0, "usage: orrery_summary", ""),
        Case::ends({"--version"}, 0, "orrery_summary 9.9\n", ""),
        Case::refused({"--bogus"}, "orrery_summary: unknown option \"--bogus\"\nusage:"),
        Case::refused({"--format"}, "orrery_summary: --format needs a value\n"),
        Case::refused({"--format=xml"}, "orrery_summary: unknown format \"xml\"\n"),
        Case::refused({"--compare", "a", "b"}, "orrery_summary: --compare needs runs on both sides"),
        Case::refused({"--compare", "a", "--"}, "orrery_summary: --compare needs runs on both sides"),
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        summary::Options o;
        Captured out, err;
        EXPECT_EQ(summary::parseOptions(c.args, "9.9", &o, out.get(), err.get()), c.status);
        EXPECT_EQ(out.text().rfind(c.out, 0), 0u) << out.text();
        EXPECT_EQ(err.text().rfind(c.err, 0), 0u) << err.text();
        if (c.err.empty()) {
            EXPECT_EQ(err.text(), "");
        }
        if (c.out.empty()) {
            EXPECT_EQ(out.text(), "");
        }
        if (c.status != -1) continue;
        ASSERT_NE(o.format, nullptr);
        EXPECT_EQ(o.format->name, c.format);
        EXPECT_EQ(o.compare, c.compare);
        EXPECT_EQ(o.a, c.a);
        EXPECT_EQ(o.b, c.b);
        EXPECT_EQ(o.skip, c.skip);
        EXPECT_EQ(o.confidence, c.confidence);
        EXPECT_EQ(o.names, c.names);
    }
}

// Every output format is a row: --format takes its name, --export-NAME
// exists exactly for the rows that can be exported and writes that format,
// and the usage names both.
TEST(Options, EveryFormatRowIsAnOption) {
    const std::string usage = summary::optionTable().usage();
    for (const summary::FormatRow& f : summary::everyFormat()) {
        SCOPED_TRACE(f.name);
        summary::Options o;
        Captured out, err;
        ASSERT_EQ(summary::parseOptions({"--format", f.name}, "v", &o, out.get(), err.get()), -1)
            << err.text();
        EXPECT_EQ(o.format, &f);
        EXPECT_NE(usage.find(f.name), std::string::npos);
        const std::string exportOption = std::string("--export-") + f.name;
        summary::Options e;
        Captured eOut, eErr;
        const int status =
            summary::parseOptions({exportOption, "x.out"}, "v", &e, eOut.get(), eErr.get());
        if (f.exported) {
            EXPECT_EQ(status, -1) << eErr.text();
            ASSERT_EQ(e.exports.size(), 1u);
            EXPECT_EQ(e.exports[0].first, &f);
            EXPECT_EQ(e.exports[0].second, "x.out");
            EXPECT_NE(usage.find(exportOption), std::string::npos);
        } else {
            EXPECT_EQ(status, 2) << "no export for " << f.name;
            EXPECT_EQ(usage.find(exportOption), std::string::npos);
        }
    }
}
