// The one place where the calls, not the pixels, are the behaviour: every
// redraw of orrery_cluster swaps twice, rank 0 draws between the two swaps
// and at no other time, and the other ranks never draw at all. A swap of
// an undrawn buffer leaves no mark in the picture; a trace of the GL calls
// shows it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <regex>
#include <string>
#include <vector>

#include "built.h"
#include "cluster_job.h"
#include "proc/tempdir.h"
#include "proc/text.h"
#include "proc_drive.h"
#include "support.h"

namespace orrery {
namespace {

// The trace as one letter per call that matters: S for glXSwapBuffers, D
// for a call that clears or draws.
std::string calls(const std::string& dump) {
    static const std::regex call("^[0-9]+ (gl[A-Za-z0-9]+)\\(");
    std::string seq;
    for (const std::string& line : proc::lines(dump)) {
        std::smatch m;
        if (!std::regex_search(line, m, call)) continue;
        const std::string name = m[1];
        if (name == "glXSwapBuffers")
            seq += 'S';
        else if (name == "glClear" || name.rfind("glDraw", 0) == 0 || name == "glBegin")
            seq += 'D';
    }
    return seq;
}

// Runs of D collapse into one: a redraw of rank 0 reads "SDS".
std::string squeezed(const std::string& seq) {
    std::string out;
    for (const char c : seq)
        if (c != 'D' || out.empty() || out.back() != 'D') out += c;
    return out;
}

TEST(Trace, EveryRedrawSwapsTwiceAndOnlyRankZeroDrawsBetween) {
    if (std::string(built::kApitrace).empty())
        ORRERY_SKIP("apitrace was not found when configuring (Debian's apitrace package)");
    proc::TempDir dir(proc::markedPrefix("orrery-trace"));
    ASSERT_FALSE(dir.path().empty());
    auto file = [&dir](int r) { return dir.path() + "/rank" + std::to_string(r) + ".trace"; };
    Job job;
    job.ranks = 2;
    // One trace file per rank: with one -o for all, the ranks would write
    // into the same file.
    job.wrap = [&file](int r) {
        return std::vector<std::string>{built::kApitrace, "trace", "-o", file(r)};
    };
    ClusterJob c;
    ASSERT_TRUE(c.open(job));
    for (const size_t r : {0, 0, 0, 1, 1}) {
        xkit::typeChar(c.rank(r).on, c.rank(r).win, 'f');
        ASSERT_TRUE(c.settle());
    }
    const std::vector<size_t> lines = c.countsAtSettle();
    EXPECT_GE(lines[0], 8u);
    EXPECT_GE(lines[1], 6u);
    for (size_t r = 0; r < 2; ++r) c.closeRank(r);
    c.expectCleanEnd();

    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE("rank " + std::to_string(r));
        const xkit::Finished dump =
            xkit::runToEnd({built::kApitrace, "dump", "--color=never", file(r)}, {}, kDeadline);
        ASSERT_EQ(dump.exitCode(), 0) << dump.err;
        const std::string seq = squeezed(calls(dump.out));
        // One swap for every line the rank printed, two per redraw.
        const size_t redraws = lines[static_cast<size_t>(r)] / 2;
        std::string expected;
        for (size_t i = 0; i < redraws; ++i) expected += r == 0 ? "SDS" : "SS";
        EXPECT_EQ(seq, expected);
    }
}

}  // namespace
}  // namespace orrery
