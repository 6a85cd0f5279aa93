// orrery_cluster under mpiexec, as users start it: one window per rank, the
// scene on rank 0 alone, two timing lines per redraw on every rank, and a
// clean end when the windows are closed or the job is interrupted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "built.h"
#include "cluster_job.h"
#include "proc/process.h"
#include "proc/tempdir.h"
#include "proc_drive.h"
#include "scene.h"
#include "support.h"
#include "viewer_session.h"

namespace orrery {
namespace {

// What the exit fixture writes from a process that ends through exit's
// handlers.
const char* const kExitMarker = "exit-handlers-ran";

// Input to one rank, then the lines every rank printed because of it.
::testing::AssertionResult expectLines(ClusterJob* c, const std::vector<size_t>& added) {
    const std::vector<size_t> before = c->countsAtSettle();
    auto r = c->settle();
    if (!r) return r;
    for (size_t k = 0; k < added.size(); ++k)
        if (c->rank(k).linesAtSettle != before[k] + added[k])
            return ::testing::AssertionFailure()
                   << "rank " << k << " printed " << c->rank(k).linesAtSettle - before[k]
                   << " lines, not " << added[k];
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

TEST(Cluster, OneRankShowsTheSingleViewersSceneWithTwoLinesPerRedraw) {
    ViewerSession single;
    ASSERT_TRUE(single.open({built::kSingle}));
    const xkit::Image reference = xkit::grab(single.dpy, single.win);
    single.close();

    ClusterJob c;
    ASSERT_TRUE(c.open(1, Displays::OneEach));
    ASSERT_TRUE(c.settle());
    EXPECT_EQ(xkit::grab(c.rank(0).on, c.rank(0).win).px, reference.px);

    for (int i = 0; i < 45; ++i) {
        xkit::typeChar(c.rank(0).on, c.rank(0).win, 'f');
        ASSERT_TRUE(expectLines(&c, {2})) << "key " << i + 1;
    }
    const Point p = orbitPixel(90);
    EXPECT_TRUE(isRed(
        xkit::pixel(c.rank(0).on, c.rank(0).win, static_cast<int>(p.x), static_cast<int>(p.y))));
    xkit::typeChar(c.rank(0).on, c.rank(0).win, 'F');
    ASSERT_TRUE(expectLines(&c, {0}));

    xkit::button(c.rank(0).on, c.rank(0).win, 1, true);
    xkit::button(c.rank(0).on, c.rank(0).win, 1, false);
    ASSERT_TRUE(
        proc::waitUntil([&] { return c.counts()[0] >= c.rank(0).linesAtSettle + 200; }, kDeadline));
    // The pairs printed while it ran; what a launcher makes of the lines in
    // flight when it is interrupted is the Interrupt tests' matter.
    const std::string printed = c.job.out().substr(0, c.job.out().rfind('\n') + 1);
    c.job.signal(SIGINT);
    ASSERT_TRUE(c.job.wait(kDeadline));
    RankOutput output(c.launcher);
    output.read(printed);
    EXPECT_EQ(output.cut(), "");
    const std::vector<std::vector<double>>& lines = output.byRank();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_GE(lines[0].size(), 2 * 45 + 200u);
    expectPairs(lines[0]);
}

// A job that the end of a test stops mid-run (a failed assertion, say)
// leaves nothing in the temporary folder: what its launcher keeps there
// until a clean end (Open MPI's mpirun, its session folder) goes with the
// job's own folder.
TEST(Cluster, AJobStoppedMidRunLeavesNothingInTheTemporaryFolder) {
    proc::TempDir tmp(proc::markedPrefix("orrery-test-tmp"));
    ASSERT_FALSE(tmp.path().empty());
    struct Restore {
        std::optional<std::string> was;
        ~Restore() { was ? setenv("TMPDIR", was->c_str(), 1) : unsetenv("TMPDIR"); }
    } restore{getenv("TMPDIR") ? std::optional<std::string>(getenv("TMPDIR")) : std::nullopt};
    setenv("TMPDIR", tmp.path().c_str(), 1);
    {
        ClusterJob c;
        ASSERT_TRUE(c.open(2, Displays::OneEach));
        ASSERT_TRUE(c.settle());
        EXPECT_FALSE(c.job.exited());
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()))
        << "left: " << std::filesystem::directory_iterator(tmp.path())->path();
}

// The main paths run under every launcher that matches the build here
// (matchingLaunchers), a row each: a launcher the table gains gets them.
std::string launcherRow(const Launcher* l) { return l->id; }

// A job of `ranks` under the row's launcher.
Job jobUnder(const Launcher* l, int ranks, Displays displays) {
    Job job;
    job.launcher = l;
    job.ranks = ranks;
    job.displays = displays;
    return job;
}

class Ranks : public ::testing::TestWithParam<std::tuple<const Launcher*, int>> {
protected:
    ClusterJob c;
};

TEST_P(Ranks, OnlyRankZeroDrawsAndInputStaysWithItsRank) {
    const int n = std::get<1>(GetParam());
    ASSERT_TRUE(c.open(jobUnder(std::get<0>(GetParam()), n, Displays::OneEach)));
    ASSERT_TRUE(c.settle());
    EXPECT_TRUE(
        isBlue(xkit::pixel(c.rank(0).on, c.rank(0).win, px(kWindowCentre.x), px(kWindowCentre.y))));
    for (int r = 1; r < n; ++r)
        EXPECT_FALSE(showsScene(xkit::grab(c.rank(r).on, c.rank(r).win))) << "rank " << r;

    // Keys in a rank's window redraw that rank alone; the marker, an "f" to
    // rank 0, then brings exactly rank 0's two lines.
    const size_t ranks = static_cast<size_t>(n);
    for (size_t r = 1; r < ranks; ++r) {
        for (const char key : {'f', 'b', 'r'}) {
            xkit::typeChar(c.rank(r).on, c.rank(r).win, key);
            ASSERT_TRUE(expectLines(&c, redrawOf(ranks, r))) << "key " << key << " to rank " << r;
        }
        xkit::typeChar(c.rank(r).on, c.rank(r).win, 'x');
        ASSERT_TRUE(expectLines(&c, std::vector<size_t>(ranks, 0)));
        xkit::typeChar(c.rank(0).on, c.rank(0).win, 'f');
        ASSERT_TRUE(expectLines(&c, redrawOf(ranks, 0))) << "marker after rank " << r;
        EXPECT_FALSE(showsScene(xkit::grab(c.rank(r).on, c.rank(r).win))) << "rank " << r;
    }

    // A press sets a rank redrawing on its own; it prints on, draws nothing,
    // and rank 0 still answers its marker with exactly two lines.
    const unsigned int buttons[] = {1, 3, 2};
    for (size_t r = 1; r < ranks; ++r) {
        xkit::button(c.rank(r).on, c.rank(r).win, buttons[(r - 1) % 3], true);
        xkit::button(c.rank(r).on, c.rank(r).win, buttons[(r - 1) % 3], false);
        const size_t from = c.counts()[r];
        ASSERT_TRUE(proc::waitUntil([&] { return c.counts()[r] >= from + 100; }, kDeadline))
            << "rank " << r << " does not redraw continuously";
        EXPECT_FALSE(showsScene(xkit::grab(c.rank(r).on, c.rank(r).win)))
            << "rank " << r << " while turning";
    }
    const size_t zero = c.counts()[0];
    xkit::typeChar(c.rank(0).on, c.rank(0).win, 'f');
    ASSERT_TRUE(
        xkit::waitQuiet(c.rank(0).on, {c.servers[0].serverPid(), c.rank(0).pid}, kDeadline));
    // The busy ranks' own lines pass through the same launcher: once a good
    // many more of theirs have come, rank 0's would have come too.
    const size_t last = c.counts()[ranks - 1];
    ASSERT_TRUE(proc::waitUntil([&] { return c.counts()[ranks - 1] >= last + 200; }, kDeadline));
    EXPECT_EQ(c.counts()[0], zero + 2);

    for (size_t r = 0; r < ranks; ++r) expectPairs(c.rankLines()[r]);
}

template <typename Param>
std::string launcherAndCount(const ::testing::TestParamInfo<Param>& i) {
    return launcherRow(std::get<0>(i.param)) + std::to_string(std::get<1>(i.param));
}

INSTANTIATE_TEST_SUITE_P(Counts, Ranks,
                         ::testing::Combine(::testing::ValuesIn(launchersHere()),
                                            ::testing::Values(3, 5)),
                         launcherAndCount<Ranks::ParamType>);

class OneDisplay : public ::testing::TestWithParam<std::tuple<const Launcher*, int>> {};

// All ranks on one display, as users run it on one machine; 8 ranks too.
TEST_P(OneDisplay, EveryWindowOpensOnlyRankZeroDrawsAndAllEndAtZero) {
    const int ranks = std::get<1>(GetParam());
    const size_t n = static_cast<size_t>(ranks);
    ClusterJob c;
    Job job = jobUnder(std::get<0>(GetParam()), ranks, Displays::Shared);
    job.ownPictures = true;
    ASSERT_TRUE(c.open(job));
    for (size_t r = 0; r < n; ++r) {
        EXPECT_EQ(xkit::geometry(c.rank(r).on, c.rank(r).win).x, kWindowPlace.x);
        EXPECT_EQ(xkit::geometry(c.rank(r).on, c.rank(r).win).y, kWindowPlace.y);
    }
    // Every window drew its first frame, covered or not: only rank 0's shows
    // the scene.
    c.expectOnlyRankZeroDraws();
    // Closed one by one (the last rank, rank 0, then the rest), the job ends
    // in order; until the last, the others stay open.
    std::vector<size_t> order = {n - 1, 0};
    for (size_t r = 1; r + 1 < n; ++r) order.push_back(r);
    size_t open = n;
    for (const size_t r : order) {
        c.closeRank(r);
        if (--open == 0) break;
        ASSERT_TRUE(proc::waitUntil(
            [&] { return xkit::findWindows(c.rank(0).on, kTitle).size() == open; }, kDeadline));
        ASSERT_TRUE(c.settle());
        EXPECT_EQ(xkit::findWindows(c.rank(0).on, kTitle).size(), open);
    }
    c.expectCleanEnd();
}

INSTANTIATE_TEST_SUITE_P(Ranks, OneDisplay,
                         ::testing::Combine(::testing::ValuesIn(launchersHere()),
                                            ::testing::Values(3, 8)),
                         launcherAndCount<OneDisplay::ParamType>);

// Two ranks' windows open at the same place on one display, and the one
// that maps last lies on top: whichever that is, once they settle rank 0's
// window is on top and its picture, the scene, is what shows; closing both
// ends the job with 0. On every desk; one that keeps its own stacking
// (its row says so: Weston, where a window that lowers itself stays where
// it is and new windows cascade) is checked only for rank 0 drawing the
// scene and the job ending 0, not for what is in view, since its Xwayland
// hands out a window's picture from its own pixmap, covered or not.
class OneDisplayStack : public ::testing::TestWithParam<Desk> {};

TEST_P(OneDisplayStack, RankZerosWindowEndsOnTopInEveryRun) {
#ifdef __SANITIZE_ADDRESS__
    // Under the sanitizers, which look for faults of memory and not for
    // the race of two windows' maps, a quarter of the runs: a job of
    // sanitized ranks costs several of a plain one's.
    constexpr int kRuns = 5;
#else
    constexpr int kRuns = 20;
#endif
    int onTop = 0;
    Job job;
    job.ranks = 2;
    job.displays = Displays::Shared;
    job.desk = GetParam();
    // One desk for every run, as a user runs job after job on theirs: what
    // each run races is its two windows.
    Desktop desk;
    if (!desk.start(GetParam())) ORRERY_SKIP(desk.why());
    for (int run = 0; run < kRuns; ++run) {
        ClusterJob c;
        c.lendDesktop(std::move(desk));
        ASSERT_TRUE(c.open(job)) << "run " << run;
        ASSERT_TRUE(c.settle()) << "run " << run;
        const bool top = deskRow(GetParam()).ownStacking ||
                         xkit::topmostOf(c.rank(0).on, c.windows()) == c.rank(0).win;
        EXPECT_TRUE(top) << "run " << run << ": rank 1's window is on top";
        EXPECT_TRUE(showsScene(xkit::grab(c.rank(0).on, c.rank(0).win))) << "run " << run;
        onTop += top;
        for (size_t r = 0; r < 2; ++r) c.closeRank(r);
        c.expectCleanEnd();
        // The next run starts on a desk with no window of this one's.
        ASSERT_TRUE(proc::waitUntil([&] { return xkit::findWindows(c.rank(0).on, kTitle).empty(); },
                                    kDeadline))
            << "run " << run;
        desk = c.returnDesktop();
    }
    EXPECT_EQ(onTop, kRuns);
}

INSTANTIATE_TEST_SUITE_P(On, OneDisplayStack, ::testing::ValuesIn(everyDesk()),
                         [](const auto& i) { return deskName(i.param); });

// Rank 1's window asked to close, or destroyed by another client: either
// way that rank alone ends, and the job with the last window. Every rank
// ends through exit's handlers, as MPI's need: MPICH from 4.1 tells hydra
// there that the process finalized, and hydra kills the other ranks of a
// job whose process ended without it. The fixture says so from each rank.
class ClosingOneByOne : public ::testing::TestWithParam<std::tuple<const Launcher*, xkit::Close>> {
};

TEST_P(ClosingOneByOne, EndsTheJobWithStatusZero) {
    Job job = jobUnder(std::get<0>(GetParam()), 3, Displays::OneEach);
    job.preload = built::kExitMarker;
    ClusterJob c;
    ASSERT_TRUE(c.open(job));
    ASSERT_TRUE(c.settle());
    c.closeRank(1, std::get<1>(GetParam()));
    // The others keep their windows and go on redrawing.
    for (const size_t r : {0, 2}) {
        xkit::typeChar(c.rank(r).on, c.rank(r).win, 'f');
        ASSERT_TRUE(proc::waitUntil([&] { return c.counts()[r] >= c.rank(r).linesAtSettle + 2; },
                                    kDeadline))
            << "rank " << r << " after rank 1 closed";
        EXPECT_EQ(xkit::findWindows(c.rank(r).on, kTitle).size(), 1u);
    }
    EXPECT_FALSE(c.job.exited());
    c.closeRank(0);
    c.closeRank(2);
    c.expectCleanEnd();
    size_t ended = 0;
    for (size_t at = c.job.err().find(kExitMarker); at != std::string::npos;
         at = c.job.err().find(kExitMarker, at + 1))
        ++ended;
    EXPECT_EQ(ended, 3u) << "ranks that ended through exit's handlers\n" << c.job.err();
}

INSTANTIATE_TEST_SUITE_P(Rank1, ClosingOneByOne,
                         ::testing::Combine(::testing::ValuesIn(launchersHere()),
                                            ::testing::Values(xkit::Close::Ask,
                                                              xkit::Close::Destroy)),
                         [](const auto& i) {
                             return launcherRow(std::get<0>(i.param)) +
                                    (std::get<1>(i.param) == xkit::Close::Ask ? "Asked"
                                                                              : "Destroyed");
                         });

// The scripts and the packages' tests run a launcher as the table says,
// which the shipped orrery_batch tells them (--print-launch): the build's
// own by its row, with its environment through env; one whose --version
// names no row (a vendor's of MPICH's kin) as hydra; a program that cannot
// run, not at all.
std::string wordsOf(const launchers::Row& row, const std::string& program) {
    std::vector<std::string> words;
    if (!row.env.empty()) {
        words.push_back("env");
        words.insert(words.end(), row.env.begin(), row.env.end());
    }
    words.push_back(program);
    words.insert(words.end(), row.label.begin(), row.label.end());
    words.insert(words.end(), row.always.begin(), row.always.end());
    std::string lines;
    for (const std::string& w : words) lines += w + "\n";
    return lines;
}

TEST(Scripts, OrreryBatchSaysHowTheTableRunsALauncher) {
    const Launcher& l = builtLauncher();
    // srun, a stand-in that says it is Slurm's, starts any MPI's ranks: it
    // is told the build's plugin, and to end the step when a task fails.
    proc::TempDir bin{proc::markedPrefix("orrery-srun")};
    const std::string srun = bin.path() + "/srun";
    std::ofstream(srun) << "#!/bin/sh\necho 'slurm 22.05.8'\n";
    chmod(srun.c_str(), 0755);
    const launchers::Family* family = launchers::family(built::kMpi);
    ASSERT_NE(family, nullptr) << built::kMpi;
    const std::string srunWords =
        wordsOf(*launchers::launcher("srun"), srun) + "--mpi=" + family->slurmPlugin + "\n";
    EXPECT_NE(srunWords.find("\n-K\n"), std::string::npos) << srunWords;
    const std::pair<std::string, std::string> cases[] = {
        {l.path, wordsOf(l, l.path)},
        {"/bin/true", wordsOf(*launchers::launcher("hydra"), "/bin/true")},
        {srun, srunWords},
    };
    for (const auto& [program, words] : cases) {
        const xkit::Finished said =
            xkit::runToEnd({built::kBatch, "--print-launch", program}, {}, kDeadline);
        EXPECT_EQ(said.exitCode(), 0) << said.err;
        EXPECT_EQ(said.out, words) << program;
    }
    // And what a job under it writes when it went wrong, which the smoke
    // run of the packages looks for: what the row's launcher writes of a
    // rank that ended badly, then the cluster's line for another MPI's.
    std::string badEnds;
    for (const std::string& text : l.badEnds) badEnds += text + "\n";
    ASSERT_FALSE(badEnds.empty());
    badEnds += "does not match the MPI library this program was built with\n";
    const xkit::Finished bad =
        xkit::runToEnd({built::kBatch, "--print-bad-ends", l.path}, {}, kDeadline);
    EXPECT_EQ(bad.exitCode(), 0) << bad.err;
    EXPECT_EQ(bad.out, badEnds);
    for (const char* ask : {"--print-launch", "--print-bad-ends"}) {
        const xkit::Finished none =
            xkit::runToEnd({built::kBatch, ask, "/nonexistent/mpiexec"}, {}, kDeadline);
        EXPECT_EQ(none.exitCode(), 125) << ask;
        EXPECT_EQ(none.out, "") << ask;
        EXPECT_EQ(none.err,
                  "orrery_batch: cannot run /nonexistent/mpiexec: No such file or directory\n")
            << ask;
    }
}

// A launcher that does not match the library starts every process as rank 0
// of a job of one: each draws the scene, and each says so, once, on
// standard error. What it prints on standard output and how it ends are
// unchanged.
TEST(Mismatch, TheOtherMpisLauncherStartsSingletonsThatSaySo) {
    std::string wanted;
    const Launcher* other = otherLauncher(&wanted);
    if (other == nullptr) ORRERY_SKIP(wanted + ", the other MPI's launcher, was not found");
    Job job;
    job.ranks = 2;
    job.launcher = other;
    job.env = builtLauncher().env;
    ClusterJob c;
    ASSERT_TRUE(c.open(job));
    ASSERT_TRUE(c.settle());
    for (size_t r = 0; r < 2; ++r)
        EXPECT_TRUE(isBlue(
            xkit::pixel(c.rank(r).on, c.rank(r).win, px(kWindowCentre.x), px(kWindowCentre.y))))
            << "process " << r << " should draw as the rank 0 it thinks it is";
    const std::string line =
        "orrery_cluster: MPI sees a job of 1 process, but the launcher started 2: the launcher "
        "does not match the MPI library this program was built with (" +
        std::string(std::string(built::kMpi) == "openmpi" ? "use Open MPI's " : "use MPICH's ") +
        built::kLauncherName + ")";
    // Each process writes its line in one piece, but Open MPI 5's mpirun
    // can forward one rank's stderr in the middle of another's line. So
    // every process's start of the line is counted, and the whole line must
    // come through at least once.
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = c.job.err().find(text); at != std::string::npos;
             at = c.job.err().find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(line.substr(0, line.find(':', 16))), 2u) << c.job.err();
    EXPECT_GE(count(line), 1u) << c.job.err();
    for (size_t r = 0; r < 2; ++r) c.closeRank(r);
    c.expectCleanEnd();
}

TEST(Mismatch, AMatchingLauncherSaysNothing) {
    ClusterJob c;
    ASSERT_TRUE(c.open(2, Displays::OneEach));
    for (size_t r = 0; r < 2; ++r) c.closeRank(r);
    c.expectCleanEnd();
    EXPECT_EQ(c.job.err().find("orrery_cluster:"), std::string::npos) << c.job.err();
}

// MPI's hardware discovery (hwloc) keeps off the X displays for the
// program's own start, unless the user chose its components: a value of
// HWLOC_COMPONENTS already set is the user's and is kept. hwloc says what it
// blacklists when HWLOC_COMPONENTS_VERBOSE is set; the display is one that
// cannot be opened, so the job ends as soon as MPI has started. The user's
// value here keeps gl off too: with it on, hwloc would open every display
// from :0 to :9, which other suites' tests claim and count. The launcher's
// own processes (hydra's proxy runs a discovery of its own) are kept off
// them as well, and quiet: the value and the verbosity the rank is to start
// with are set for the rank alone, by env on its command line, and every
// line that says what was blacklisted is the rank's.
TEST(Hwloc, TheUsersOwnComponentsAreKeptAndOtherwiseGlIsOff) {
    // Open MPI's ranks take the machine's layout from mpirun, and run no
    // discovery of their own to be seen.
    if (std::string(built::kMpi) == "openmpi") GTEST_SKIP() << "for the mpich build";
    struct Case {
        const char* given;  // "HWLOC_COMPONENTS=..." (nullptr: unset)
        std::vector<const char*> blacklisted;
        const char* notBlacklisted;
    };
    const Case cases[] = {
        {nullptr, {"gl"}, "opencl"},
        {"HWLOC_COMPONENTS=-opencl,-gl", {"opencl", "gl"}, "pci"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given != nullptr ? c.given : "HWLOC_COMPONENTS unset");
        std::vector<std::string> env = builtLauncher().env;
        env.emplace_back(c.given != nullptr ? c.given : "HWLOC_COMPONENTS=-gl");
        env.emplace_back("HWLOC_COMPONENTS_VERBOSE=");
        std::vector<std::string> rank = {"/usr/bin/env"};
        if (c.given == nullptr) rank.insert(rank.end(), {"-u", "HWLOC_COMPONENTS"});
        rank.insert(rank.end(),
                    {"HWLOC_COMPONENTS_VERBOSE=1", built::kCluster, "-display", ":65000"});
        const xkit::Finished job =
            xkit::runToEnd(jobArgv(builtLauncher(), 1, {rank}), env, kDeadline);
        auto said = [&job](const std::string& component) {
            return job.err.find("Blacklisting component `" + component + "`") != std::string::npos;
        };
        for (const char* component : c.blacklisted) EXPECT_TRUE(said(component)) << job.err;
        EXPECT_FALSE(said(c.notBlacklisted)) << job.err;
        EXPECT_NE(job.err.find("failed to open display"), std::string::npos) << job.err;
    }
}

// A rank whose launcher has gone ends, wherever it is (here in its event
// loop, where MPI is asked nothing): the launcher is a stand-in, a shell
// that starts the rank as its child with the size variable of the build's
// launcher set, so that the rank takes itself for one of a job (and says
// that the launcher does not match), and is then killed outright.
TEST(Launcher, ARankWhoseLauncherHasGoneEnds) {
    xkit::Server x;
    ASSERT_TRUE(x.start(640, 480)) << x.why();
    const launchers::Row* own = launchers::launcherOf(built::kMpi);
    ASSERT_NE(own, nullptr);
    // Its temporary folder, where Open MPI's singleton keeps its session,
    // which a rank that is ended leaves: removed with the test.
    proc::TempDir tmp{proc::markedPrefix("orrery-rank-tmp")};
    proc::Process launcher;
    ASSERT_TRUE(launcher.start({"/bin/sh", "-c", "\"$0\" & echo $!; wait", built::kCluster},
                               {"DISPLAY=" + x.name(), own->sizeVars.at(0) + "=2",
                                "TMPDIR=" + tmp.path()}));
    pid_t rank = -1;
    ASSERT_TRUE(proc::waitUntil(
        [&] {
            rank = std::atoi(launcher.out().c_str());
            return rank > 0 && launcher.err().find("does not match") != std::string::npos;
        },
        kDeadline))
        << launcher.out() << launcher.err();
    kill(launcher.pid(), SIGKILL);
    EXPECT_TRUE(xkit::waitGone({rank}, kDeadline)) << "the rank outlived its launcher";
    kill(rank, SIGKILL);  // should it not have ended
}

// Ctrl+C, to the launcher alone or to the whole foreground group as a
// terminal sends it, and SIGTERM to the launcher.
struct Stop {
    const char* name;
    int sig;
    bool group;
};

void PrintTo(const Stop& s, std::ostream* os) { *os << s.name; }

class Interrupt : public ::testing::TestWithParam<Stop> {};

TEST_P(Interrupt, EndsEveryRankAndCutsNoLine) {
    ClusterJob c;
    ASSERT_TRUE(c.open(3, Displays::OneEach));
    for (size_t r = 0; r < 3; ++r) xkit::button(c.rank(r).on, c.rank(r).win, 1, true);
    ASSERT_TRUE(proc::waitUntil(
        [&] {
            const auto n = c.counts();
            return n[0] > 200 && n[1] > 200 && n[2] > 200;
        },
        kDeadline));
    if (GetParam().group)
        c.job.signalGroup(GetParam().sig);
    else
        c.job.signal(GetParam().sig);
    ASSERT_TRUE(c.job.wait(kDeadline));
    // The launcher's own exit status after an interrupt varies (MPICH's
    // hydra reports 0 or the ranks' signal); what matters is below.
    EXPECT_TRUE(c.lineage().gone(kDeadline)) << "left of the job:" << c.lineage().left();
    ASSERT_FALSE(c.job.out().empty());
    EXPECT_EQ(c.job.out().back(), '\n');
    EXPECT_EQ(c.cutLines(), "") << "a timing line was cut";
}

INSTANTIATE_TEST_SUITE_P(Stop, Interrupt,
                         ::testing::Values(Stop{"IntToLauncher", SIGINT, false},
                                           Stop{"IntToGroup", SIGINT, true},
                                           Stop{"TermToLauncher", SIGTERM, false}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace orrery
