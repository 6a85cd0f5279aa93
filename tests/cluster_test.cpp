// orrery_cluster under mpiexec, as users start it: one window per rank, the
// scene on rank 0 alone, two timing lines per redraw on every rank, and a
// clean end when the windows are closed or the job is interrupted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support.h"

namespace orrery {
namespace {

// The MPI rank the launcher gave a process.
int rankOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
    std::string var;
    while (std::getline(in, var, '\0'))
        if (var.rfind("PMI_RANK=", 0) == 0) return std::atoi(var.c_str() + 9);
    return -1;
}

struct Cluster {
    std::vector<xkit::Server> servers;
    std::vector<Display*> dpys;
    xkit::Proc job;            // mpiexec
    std::vector<pid_t> pids;   // by rank
    std::vector<Window> wins;  // by rank
    std::vector<Display*> on;  // the display of each rank's window
    std::vector<size_t> seen;  // timing lines per rank at the last settle
};

// Starts `ranks` processes through mpiexec -l, either each on an X display
// of its own (passed with -display through the command line) or all on one,
// and waits for every window and every rank's first redraw.
::testing::AssertionResult openCluster(Cluster* c, int ranks, bool ownDisplays) {
    const int servers = ownDisplays ? ranks : 1;
    c->servers.resize(static_cast<size_t>(servers));
    for (xkit::Server& s : c->servers) {
        if (!xkit::startServer(&s)) return ::testing::AssertionFailure() << "Xvfb did not start";
        c->dpys.push_back(xkit::connect(s.name));
        if (c->dpys.back() == nullptr)
            return ::testing::AssertionFailure() << "cannot open " << s.name;
    }
    std::vector<std::string> argv = {MPIEXEC, "-l"};
    if (ownDisplays) {
        for (int r = 0; r < ranks; ++r) {
            if (r > 0) argv.push_back(":");
            argv.insert(argv.end(), {"-n", "1", ORRERY_CLUSTER, "-display", c->servers[r].name});
        }
    } else {
        argv.insert(argv.end(), {"-n", std::to_string(ranks), ORRERY_CLUSTER});
    }
    if (!xkit::spawn(&c->job, argv, {"DISPLAY=" + c->servers[0].name}))
        return ::testing::AssertionFailure() << "cannot start " << MPIEXEC;

    c->pids.assign(static_cast<size_t>(ranks), -1);
    c->wins.assign(static_cast<size_t>(ranks), 0);
    c->on.assign(static_cast<size_t>(ranks), nullptr);
    for (int d = 0; d < servers; ++d) {
        const size_t want = ownDisplays ? 1 : static_cast<size_t>(ranks);
        const std::vector<Window> w =
            xkit::waitWindows(c->dpys[d], kTitle, want, {&c->job}, kDeadline);
        if (w.size() != want)
            return ::testing::AssertionFailure()
                   << "display " << c->servers[d].name << " has " << w.size() << " windows, not "
                   << want << "; stderr: " << c->job.errText;
        for (const Window win : w) {
            const pid_t pid = xkit::windowPid(c->dpys[d], win);
            const int rank = rankOf(pid);
            if (rank < 0 || rank >= ranks || c->wins[rank] != 0)
                return ::testing::AssertionFailure()
                       << "window of pid " << pid << " has rank " << rank;
            if (ownDisplays && rank != d)
                return ::testing::AssertionFailure()
                       << "rank " << rank << " opened on display " << d;
            c->pids[rank] = pid;
            c->wins[rank] = win;
            c->on[rank] = c->dpys[d];
        }
    }
    const bool drawn = xkit::waitUntil(
        {&c->job},
        [c, ranks] {
            const auto lines = rankLines(c->job.outText);
            if (lines.size() < static_cast<size_t>(ranks)) return false;
            for (const auto& l : lines)
                if (l.size() < 2) return false;
            return true;
        },
        kDeadline);
    if (!drawn)
        return ::testing::AssertionFailure() << "not every rank printed: " << c->job.outText;
    return ::testing::AssertionSuccess();
}

void closeCluster(Cluster* c) {
    xkit::stopProc(&c->job);
    for (Display* d : c->dpys) XCloseDisplay(d);
    c->dpys.clear();
    for (xkit::Server& s : c->servers) xkit::stopServer(&s);
}

std::vector<size_t> counts(Cluster* c) {
    xkit::pump({&c->job}, 0);
    std::vector<size_t> n(c->pids.size(), 0);
    const auto lines = rankLines(c->job.outText);
    for (size_t r = 0; r < lines.size() && r < n.size(); ++r) n[r] = lines[r].size();
    return n;
}

// Waits until every rank, the launcher's proxy and the launcher itself have
// nothing left to do, so that every line printed has come through.
::testing::AssertionResult settle(Cluster* c) {
    std::vector<pid_t> chain;
    for (const xkit::Server& s : c->servers) chain.push_back(s.proc.pid);
    chain.insert(chain.end(), c->pids.begin(), c->pids.end());
    for (pid_t proxy : xkit::descendants(c->job.pid, "hydra_pmi_proxy")) chain.push_back(proxy);
    chain.push_back(c->job.pid);
    for (Display* d : c->dpys) XSync(d, False);
    if (!xkit::waitQuiet(nullptr, chain, {&c->job}, kDeadline))
        return ::testing::AssertionFailure() << "the job never went quiet";
    c->seen = counts(c);
    return ::testing::AssertionSuccess();
}

// Input to one rank, then the lines every rank printed because of it.
::testing::AssertionResult expectLines(Cluster* c, const std::vector<size_t>& added) {
    const std::vector<size_t> before = c->seen;
    auto r = settle(c);
    if (!r) return r;
    for (size_t k = 0; k < added.size(); ++k)
        if (c->seen[k] != before[k] + added[k])
            return ::testing::AssertionFailure()
                   << "rank " << k << " printed " << c->seen[k] - before[k] << " lines, not "
                   << added[k];
    return ::testing::AssertionSuccess();
}

// n zeros with two lines at `rank`: one redraw of that rank alone.
std::vector<size_t> redrawOf(size_t n, size_t rank) {
    std::vector<size_t> v(n, 0);
    v[rank] = 2;
    return v;
}

// Each redraw's two lines: the second covers the whole call and so is
// never below the first.
// A redraw cut off by the end of the run leaves its first line alone.
void expectPairs(const std::vector<double>& lines) {
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
        EXPECT_GE(lines[i + 1], lines[i]) << "pair " << i / 2;
}

// The job ends by itself with status 0, without the launcher's report of a
// rank that ended badly, and with every line whole.
void expectCleanEnd(Cluster* c) {
    ASSERT_TRUE(xkit::waitExit(&c->job, kDeadline));
    EXPECT_TRUE(WIFEXITED(c->job.status) && WEXITSTATUS(c->job.status) == 0) << c->job.status;
    EXPECT_EQ(c->job.outText.find("BAD TERMINATION"), std::string::npos) << c->job.outText;
    EXPECT_EQ(c->job.errText.find("BAD TERMINATION"), std::string::npos) << c->job.errText;
    size_t bad = 0;
    rankLines(c->job.outText, &bad);
    EXPECT_EQ(bad, 0u);
    EXPECT_TRUE(c->job.outText.empty() || c->job.outText.back() == '\n');
}

TEST(Cluster, OneRankShowsTheSingleViewersSceneWithTwoLinesPerRedraw) {
    Session single;
    ASSERT_TRUE(openSession(&single, {ORRERY_SINGLE}));
    const xkit::Image reference = xkit::grab(single.dpy, single.win);
    closeSession(&single);

    Cluster c;
    ASSERT_TRUE(openCluster(&c, 1, true));
    ASSERT_TRUE(settle(&c));
    EXPECT_EQ(xkit::grab(c.on[0], c.wins[0]).px, reference.px);

    for (int i = 0; i < 45; ++i) {
        xkit::typeChar(c.on[0], c.wins[0], 'f');
        ASSERT_TRUE(expectLines(&c, {2})) << "key " << i + 1;
    }
    const Point p = orbitPixel(90);
    EXPECT_TRUE(
        isRed(xkit::pixel(c.on[0], c.wins[0], static_cast<int>(p.x), static_cast<int>(p.y))));
    xkit::typeChar(c.on[0], c.wins[0], 'F');
    ASSERT_TRUE(expectLines(&c, {0}));

    xkit::button(c.on[0], c.wins[0], 1, true);
    xkit::button(c.on[0], c.wins[0], 1, false);
    ASSERT_TRUE(xkit::waitUntil(
        {&c.job}, [&] { return counts(&c)[0] >= c.seen[0] + 200; }, kDeadline));
    xkit::signalProc(c.job, SIGINT);
    ASSERT_TRUE(xkit::waitExit(&c.job, kDeadline));
    expectPairs(rankLines(c.job.outText)[0]);
    closeCluster(&c);
}

class Ranks : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override { closeCluster(&c); }
    Cluster c;
};

TEST_P(Ranks, OnlyRankZeroDrawsAndInputStaysWithItsRank) {
    const int n = GetParam();
    ASSERT_TRUE(openCluster(&c, n, true));
    ASSERT_TRUE(settle(&c));
    EXPECT_TRUE(isBlue(xkit::pixel(c.on[0], c.wins[0], 450, 300)));
    for (int r = 1; r < n; ++r)
        EXPECT_FALSE(showsScene(xkit::grab(c.on[r], c.wins[r]))) << "rank " << r;

    // Keys in a rank's window redraw that rank alone; the marker, an "f" to
    // rank 0, then brings exactly rank 0's two lines.
    const size_t ranks = static_cast<size_t>(n);
    for (size_t r = 1; r < ranks; ++r) {
        for (const char key : {'f', 'b', 'r'}) {
            xkit::typeChar(c.on[r], c.wins[r], key);
            ASSERT_TRUE(expectLines(&c, redrawOf(ranks, r))) << "key " << key << " to rank " << r;
        }
        xkit::typeChar(c.on[r], c.wins[r], 'x');
        ASSERT_TRUE(expectLines(&c, std::vector<size_t>(ranks, 0)));
        xkit::typeChar(c.on[0], c.wins[0], 'f');
        ASSERT_TRUE(expectLines(&c, redrawOf(ranks, 0))) << "marker after rank " << r;
        EXPECT_FALSE(showsScene(xkit::grab(c.on[r], c.wins[r]))) << "rank " << r;
    }

    // A press sets a rank redrawing on its own; it prints on, draws nothing,
    // and rank 0 still answers its marker with exactly two lines.
    const unsigned int buttons[] = {1, 3, 2};
    for (size_t r = 1; r < ranks; ++r) {
        xkit::button(c.on[r], c.wins[r], buttons[(r - 1) % 3], true);
        xkit::button(c.on[r], c.wins[r], buttons[(r - 1) % 3], false);
        const size_t from = counts(&c)[r];
        ASSERT_TRUE(xkit::waitUntil(
            {&c.job}, [&] { return counts(&c)[r] >= from + 100; }, kDeadline))
            << "rank " << r << " does not redraw continuously";
        EXPECT_FALSE(showsScene(xkit::grab(c.on[r], c.wins[r])))
            << "rank " << r << " while turning";
    }
    const size_t zero = counts(&c)[0];
    xkit::typeChar(c.on[0], c.wins[0], 'f');
    ASSERT_TRUE(xkit::waitQuiet(c.on[0], {c.servers[0].proc.pid, c.pids[0]}, {&c.job}, kDeadline));
    // The busy ranks' own lines pass through the same launcher: once a good
    // many more of theirs have come, rank 0's would have come too.
    const size_t last = counts(&c)[ranks - 1];
    ASSERT_TRUE(xkit::waitUntil(
        {&c.job}, [&] { return counts(&c)[ranks - 1] >= last + 200; }, kDeadline));
    EXPECT_EQ(counts(&c)[0], zero + 2);

    for (size_t r = 0; r < ranks; ++r) expectPairs(rankLines(c.job.outText)[r]);
}

INSTANTIATE_TEST_SUITE_P(Counts, Ranks, ::testing::Values(3, 5));

TEST(Cluster, AllRanksOnOneDisplayAsUsersRunIt) {
    Cluster c;
    ASSERT_TRUE(openCluster(&c, 3, false));
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(xkit::geometry(c.on[r], c.wins[r]).x, 10);
        EXPECT_EQ(xkit::geometry(c.on[r], c.wins[r]).y, 10);
    }
    // Raised, each window redraws: only rank 0's shows the scene.
    for (const size_t r : {1, 0, 2, 0}) {
        XRaiseWindow(c.on[r], c.wins[r]);
        ASSERT_TRUE(settle(&c));
        EXPECT_EQ(showsScene(xkit::grab(c.on[r], c.wins[r])), r == 0) << "rank " << r << " on top";
    }
    // Closed one by one, the job ends in order; until the last, the others
    // stay open.
    size_t open = 3;
    for (const size_t r : {2, 0, 1}) {
        xkit::closeWindow(c.on[r], c.wins[r]);
        --open;
        if (open == 0) break;
        ASSERT_TRUE(xkit::waitUntil(
            {&c.job}, [&] { return xkit::findWindows(c.on[0], kTitle).size() == open; },
            kDeadline));
        ASSERT_TRUE(settle(&c));
        EXPECT_EQ(xkit::findWindows(c.on[0], kTitle).size(), open);
    }
    expectCleanEnd(&c);
    closeCluster(&c);
}

TEST(Cluster, ClosingWindowsOneByOneEndsTheJobWithStatusZero) {
    Cluster c;
    ASSERT_TRUE(openCluster(&c, 3, true));
    ASSERT_TRUE(settle(&c));
    xkit::closeWindow(c.on[1], c.wins[1]);
    // The others keep their windows and go on redrawing.
    for (const size_t r : {0, 2}) {
        xkit::typeChar(c.on[r], c.wins[r], 'f');
        ASSERT_TRUE(xkit::waitUntil(
            {&c.job}, [&] { return counts(&c)[r] >= c.seen[r] + 2; }, kDeadline))
            << "rank " << r << " after rank 1 closed";
        EXPECT_EQ(xkit::findWindows(c.on[r], kTitle).size(), 1u);
    }
    EXPECT_FALSE(c.job.exited);
    xkit::closeWindow(c.on[0], c.wins[0]);
    xkit::closeWindow(c.on[2], c.wins[2]);
    expectCleanEnd(&c);
    closeCluster(&c);
}

// Ctrl+C: to the launcher alone, or to the whole foreground group as a
// terminal sends it.
class Interrupt : public ::testing::TestWithParam<bool> {};

TEST_P(Interrupt, EndsEveryRankAndCutsNoLine) {
    Cluster c;
    ASSERT_TRUE(openCluster(&c, 3, true));
    for (size_t r = 0; r < 3; ++r) xkit::button(c.on[r], c.wins[r], 1, true);
    ASSERT_TRUE(xkit::waitUntil(
        {&c.job},
        [&] {
            const auto n = counts(&c);
            return n[0] > 200 && n[1] > 200 && n[2] > 200;
        },
        kDeadline));
    std::vector<pid_t> everyone = xkit::descendants(c.job.pid, "");
    xkit::signalProc(c.job, SIGINT, GetParam());
    ASSERT_TRUE(xkit::waitExit(&c.job, kDeadline));
    // The launcher's own exit status after an interrupt varies (MPICH's
    // hydra reports 0 or the ranks' signal); what matters is below.
    auto gone = [&everyone] {
        for (pid_t p : everyone) {
            std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
            std::string s;
            std::getline(stat, s);
            const size_t close = s.rfind(')');
            if (close != std::string::npos && s[close + 2] != 'Z') return false;
        }
        return true;
    };
    EXPECT_TRUE(xkit::waitUntil({&c.job}, gone, kDeadline)) << "a process of the job is left";
    ASSERT_FALSE(c.job.outText.empty());
    EXPECT_EQ(c.job.outText.back(), '\n');
    size_t bad = 0;
    rankLines(c.job.outText, &bad);
    EXPECT_EQ(bad, 0u) << "a timing line was cut:\n"
                       << c.job.outText.substr(
                              c.job.outText.size() > 2000 ? c.job.outText.size() - 2000 : 0);
    closeCluster(&c);
}

INSTANTIATE_TEST_SUITE_P(Ctrl, Interrupt, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Group" : "Launcher"; });

}  // namespace
}  // namespace orrery
