// Reading timing lines back, as the summary tool does.
#include "summary.h"

#include <gtest/gtest.h>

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
        "Time Take\n"
        "[3]Time Taken: 0.1\n"
        "\n"
        "=   BAD TERMINATION OF ONE OF YOUR APPLICATION PROCESSES\n"
        "Time Taken: 0.003000");  // a last line without its newline still counts
    EXPECT_EQ(p.unlabelled.lines, (std::vector<double>{0.002, 0.003}));
    ASSERT_EQ(p.ranks.size(), 2u);
    EXPECT_EQ(p.ranks.at(0).lines, (std::vector<double>{0.0001, 0.004}));
    EXPECT_EQ(p.ranks.at(12).lines, (std::vector<double>{0.0003}));
    EXPECT_EQ(p.unreadable, 6u);  // the blank line is no line at all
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

TEST(Summary, EmptyInputHasNoFrames) {
    const summary::Parsed p = summary::readText("");
    EXPECT_TRUE(p.unlabelled.lines.empty());
    EXPECT_TRUE(p.ranks.empty());
    EXPECT_EQ(p.unreadable, 0u);
    const summary::Stats s = summary::describe({});
    EXPECT_EQ(s.frames, 0u);
    EXPECT_EQ(s.rate, 0);
}

TEST(Summary, PairsEachRedrawsTwoLines) {
    const summary::Pairs p = summary::pairUp({0.1, 0.3, 0.2, 0.5, 0.4});
    EXPECT_EQ(p.swap, (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(p.whole, (std::vector<double>{0.3, 0.5}));
    EXPECT_EQ(p.unpaired, 1u);
}

TEST(Summary, PercentilesByNearestRank) {
    std::vector<double> v;
    for (int i = 100; i >= 1; --i) v.push_back(i / 1000.0);  // 0.001 .. 0.100, unsorted
    const summary::Stats s = summary::describe(v);
    EXPECT_EQ(s.frames, 100u);
    EXPECT_DOUBLE_EQ(s.median, 0.050);
    EXPECT_DOUBLE_EQ(s.p90, 0.090);
    EXPECT_DOUBLE_EQ(s.p99, 0.099);
    EXPECT_DOUBLE_EQ(s.max, 0.100);
    EXPECT_NEAR(s.mean, 0.0505, 1e-12);
    EXPECT_NEAR(s.rate, 1 / 0.0505, 1e-9);

    const summary::Stats three = summary::describe({0.3, 0.1, 0.2});
    EXPECT_DOUBLE_EQ(three.median, 0.2);  // rank ceil(1.5) = 2
    EXPECT_DOUBLE_EQ(three.p99, 0.3);
}

}  // namespace
