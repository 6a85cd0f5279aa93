// orrery_batch as a batch job runs it: in front of orrery_single alone, in
// front of every rank of a job under the build's launcher, and on every
// way a run can go wrong. What the wrappers start is watched in the process
// table while they run, and must all be gone once they end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "built.h"
#include "cluster_job.h"
#include "launcher.h"
#include "lineage.h"
#include "proc/process.h"
#include "proc/procfs.h"
#include "proc/tempdir.h"
#include "proc_drive.h"
#include "rank_output.h"
#include "scene.h"
#include "support.h"
#include "xkit_drive.h"

namespace orrery {
namespace {

// Everything below a job that the wrappers started, as seen while it ran.
// `servers` holds every X server started, and a wrapper starts one more
// for each display number it finds taken; `serving` holds the one that was
// up on each program's display while the program ran.
struct Seen {
    std::set<pid_t> wrappers, servers, programs;
    // Every process seen below the root, the processes the programs
    // started included, by pid and start time.
    std::map<pid_t, unsigned long long> below;
    std::set<std::string> folders;   // the servers' cookies' folders
    std::set<std::string> displays;  // the programs' DISPLAY
    std::set<std::string> served;    // the displays the servers were started for
    std::set<std::string> tried;     // the displays any server was started for, up or not
    std::map<std::string, pid_t> serving;
    std::vector<pid_t> all() const {
        std::vector<pid_t> v(wrappers.begin(), wrappers.end());
        v.insert(v.end(), servers.begin(), servers.end());
        v.insert(v.end(), programs.begin(), programs.end());
        return v;
    }
};

// One look at the run: what `lineage` finds of it now, by role.
void look(Lineage& lineage, pid_t root, const std::string& program, Seen* seen) {
    std::map<std::string, pid_t> up;  // display -> the server on it, in this look
    std::set<std::string> used;       // the displays of the programs running now
    const std::vector<proc::ProcInfo> tree = lineage.look();
    for (const proc::ProcInfo& p : tree) {
        if (p.pid != root) seen->below.emplace(p.pid, p.startTicks);
        // One seen as a wrapper that shows another name later was never one.
        const std::string& parent = lineage.parents().at(p.pid);
        if (isWrapper(p, parent, root))
            seen->wrappers.insert(p.pid);
        else if (p.comm != "orrery_batch")
            seen->wrappers.erase(p.pid);
        if (p.comm == "Xvfb") {
            seen->servers.insert(p.pid);
            const std::vector<std::string> args = proc::argumentsOf(p.pid);
            if (args.size() > 1) seen->tried.insert(args[1]);
            // A display counts as served once its server came up there: the
            // kit then locks the number in the server's name. A number tried
            // and given up (another's server holds it) is no display served.
            if (args.size() > 1 && xkit::lockHolder(args[1]) == p.pid) {
                up[args[1]] = p.pid;
                seen->served.insert(args[1]);
            }
            const auto auth = std::find(args.begin(), args.end(), "-auth");
            if (auth != args.end() && auth + 1 != args.end())
                seen->folders.insert(std::filesystem::path(auth[1]).parent_path().string());
        }
        // The program, the wrapper's child or started by what the wrapper
        // started (time, a shell): not, under the sanitizers, the helper
        // that LeakSanitizer forks off the program as it ends.
        if (p.comm == program && parent != program) {
            seen->programs.insert(p.pid);
            const std::string d = proc::environOf(p.pid, "DISPLAY");
            if (!d.empty()) used.insert(d);
        }
    }
    seen->displays.insert(used.begin(), used.end());
    for (const std::string& d : used)
        if (up.count(d) != 0) seen->serving[d] = up[d];
}

std::vector<std::string> wrapper(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {built::kBatch};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// A run of the wrapper (or of a launcher of wrappers) to its end, watched.
struct Watched {
    proc::Process proc;
    Seen seen;
    bool ended = false;
    double seconds = 0;  // from the start to the end

    // The run's temporary folder (its TMPDIR), which must be empty at
    // the end.
    proc::TempDir tmp{proc::markedPrefix("orrery-batch-tmp")};

    // What the run started, from the start on.
    std::optional<Lineage> lineage;

    // `tmpdir` instead of a temporary folder of its own, when given.
    bool start(const std::vector<std::string>& argv, std::vector<std::string> env = {},
               const std::string& tmpdir = "") {
        env.push_back("TMPDIR=" + (tmpdir.empty() ? tmp.path() : tmpdir));
        proc::Spawn how;
        how.env = env;
        return start(argv, how);
    }
    bool start(const std::vector<std::string>& argv, const proc::Spawn& how) {
        // A run starts as from a terminal, whatever started the suite: a
        // shell's background job ignores SIGINT and SIGQUIT, nohup SIGHUP,
        // and the wrapper keeps what it was given ignored. The rows that
        // test an ignored signal start the wrapper under nohup.
        for (const int sig : {SIGINT, SIGQUIT, SIGHUP}) signal(sig, SIG_DFL);
        start_ = proc::now();
        lineage.emplace();
        if (!proc.start(argv, how)) return false;
        lineage->follow(proc.pid());
        return true;
    }
    // Watches until `done` (or the end); true when `done` held.
    bool watchUntil(const std::function<bool()>& done, const std::string& program,
                    double deadline) {
        return proc::waitUntil(
            [&] {
                look(*lineage, proc.pid(), program, &seen);
                return done();
            },
            deadline);
    }
    bool watchToEnd(const std::string& program, double deadline) {
        ended = watchUntil([this] { return proc.exited(); }, program, deadline);
        if (ended) proc.wait(0);
        seconds = proc::now() - start_;
        return ended;
    }
    // Every process of the run stopped, as a batch system stops a whole
    // task: the wrapper and all seen below it that are still what they were
    // (not a pid reused). Their pids once every one has stopped, or none
    // when they did not within the deadline. A stop is delivered when its
    // process next runs: what follows waits until each one has.
    std::vector<pid_t> stopWhole() {
        std::vector<pid_t> task{proc.pid()};
        for (const auto& [pid, start] : seen.below)
            if (proc::readProc(pid).startTicks == start) task.push_back(pid);
        for (const pid_t pid : task) kill(pid, SIGSTOP);
        const bool stopped = proc::waitUntil(
            [&] {
                for (const pid_t pid : task)
                    if (proc::alive(pid) && !proc::stopped(pid)) return false;
                return true;
            },
            kDeadline);
        return stopped ? task : std::vector<pid_t>{};
    }
    size_t timingLines() const {
        size_t n = 0;
        double v = 0;
        for (const std::string& l : proc::lines(proc.out())) n += parseTimingLine(l, &v);
        return n;
    }

private:
    double start_ = 0;
};

// Something listens on the Unix socket at `path`.
bool listening(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool yes = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return yes;
}

// Nothing of the run is left: no process it started (all that it started
// stays in its lineage until it ends), no file or folder in its temporary
// folder or in /tmp, and no socket of its servers that nothing listens on.
::testing::AssertionResult nothingLeft(Watched& run, const std::string& tmp) {
    const Seen& seen = run.seen;
    if (!run.lineage->gone(kDeadline))
        return ::testing::AssertionFailure() << "still running:" << run.lineage->left();
    for (const std::string& f : seen.folders)
        if (std::filesystem::exists(f)) return ::testing::AssertionFailure() << "left: " << f;
    if (!tmp.empty() && !std::filesystem::is_empty(tmp))
        return ::testing::AssertionFailure()
               << "left in " << tmp << ": " << std::filesystem::directory_iterator(tmp)->path();
    for (const std::string& display : seen.served) {
        // The numbers below :10 are a person's own displays.
        if (std::atoi(display.c_str() + 1) < 10)
            return ::testing::AssertionFailure() << "a server took " << display << ", below :10";
        // A server of someone else's may have taken the number since: then
        // it listens there.
        const std::string socket = xkit::socketPath(display);
        if (std::filesystem::exists(socket) && !listening(socket))
            return ::testing::AssertionFailure() << "left: " << socket;
        // Its lock file, unless a process it names runs (a server that has
        // taken the number since).
        const pid_t holder = xkit::lockHolder(display);
        if (std::filesystem::exists(xkit::lockPath(display)) &&
            (holder <= 0 || !proc::alive(holder)))
            return ::testing::AssertionFailure() << "left: " << xkit::lockPath(display);
        // The keymap the server compiled, which it removes itself when it
        // can read its own files back.
        const std::string keymap = "/tmp/server-" + display.substr(display.find(':') + 1) + ".xkm";
        struct stat st {};
        if (!listening(socket) && lstat(keymap.c_str(), &st) == 0 && st.st_uid == geteuid())
            return ::testing::AssertionFailure() << "left: " << keymap;
    }
    return ::testing::AssertionSuccess();
}

bool shotShowsScene(const std::string& path) {
    xkit::Image img;
    return xkit::loadPng(path, &img) && showsScene(img);
}

// ---- orrery_single alone, and under what sites wrap around it ----------

struct SingleCase {
    const char* name;
    std::vector<std::string> args;
    // Words before the program: a tool that starts it as its child ("LOG"
    // stands for a file in the test's folder).
    std::vector<std::string> around;
    size_t atLeastLines;
    double atLeastSeconds;
    bool quiet = true;      // nothing on standard error (time adds its own lines)
    bool siteXvfb = false;  // an Xvfb of the site's own, first on PATH
    bool cluster = false;   // orrery_cluster on its own, two lines a redraw
};

void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.name; }

class BatchSingle : public ::testing::TestWithParam<SingleCase> {};

TEST_P(BatchSingle, TurnsTheViewerSavesItsWindowAndEndsAtZero) {
    const SingleCase& c = GetParam();
    if (c.cluster && !ORRERY_HAS_CLUSTER) GTEST_SKIP() << "built without orrery_cluster";
    proc::TempDir dir{proc::markedPrefix("orrery-batch")};
    const std::string program = c.cluster ? built::kCluster : built::kSingle;
    const std::string name = program.substr(program.rfind('/') + 1);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--shot", dir.path() + "/shots", "--"});
    for (const std::string& w : c.around) args.push_back(w == "LOG" ? dir.path() + "/log" : w);
    args.push_back(viewerProgram(program, dir.path()));
    std::vector<std::string> env;
    // LeakSanitizer cannot work under a tracer: under the sanitizers, a
    // traced viewer is checked for everything but leaks.
    const char* asan = getenv("ASAN_OPTIONS");
    if (asan != nullptr && !c.around.empty() && c.around[0] == "strace")
        env.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
    const std::string used = dir.path() + "/site-xvfb-used";
    if (c.siteXvfb) {
        // The site's Xvfb, in a folder of its own: it says it was used.
        const std::string bin = dir.path() + "/bin";
        std::filesystem::create_directory(bin);
        std::ofstream(bin + "/Xvfb")
            << "#!/bin/sh\necho \"$@\" > '" << used << "'\nexec /usr/bin/Xvfb \"$@\"\n";
        chmod((bin + "/Xvfb").c_str(), 0755);
        env.push_back("PATH=" + bin + ":" + getenv("PATH"));
    }
    Watched run;
    ASSERT_TRUE(run.start(wrapper(args), env));
    ASSERT_TRUE(run.watchToEnd(name, 3 * kDeadline)) << run.proc.err();
    EXPECT_EQ(run.proc.status(), 0) << run.proc.err();
    if (c.quiet) {
        EXPECT_EQ(run.proc.err(), "") << "the wrapper or the viewer had something to say";
    }
    size_t lines = 0;
    EXPECT_TRUE(wellFormedOutput(run.proc.out(), &lines));
    EXPECT_GE(lines, c.atLeastLines * (c.cluster ? 2 : 1));
    EXPECT_GE(run.seconds, c.atLeastSeconds);
    EXPECT_EQ(run.seen.serving.size(), 1u);
    EXPECT_EQ(run.seen.programs.size(), 1u);
    for (const std::string& f : run.seen.folders)
        EXPECT_EQ(f.rfind(run.tmp.path() + "/", 0), 0u) << f << " is not under TMPDIR";
    EXPECT_FALSE(run.seen.folders.empty());
    EXPECT_EQ(std::filesystem::exists(used), c.siteXvfb) << "the site's Xvfb";
    EXPECT_TRUE(shotShowsScene(dir.path() + "/shots/orrery.png"));
    // A new file of the user's: its mode is the umask's.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat((dir.path() + "/shots/orrery.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_TRUE(nothingLeft(run, run.tmp.path()));
}

// A shell that starts the program as its child and stays: "$0" is the program.
const std::vector<std::string> kShell = {"/bin/sh", "-c", "\"$0\" \"$@\"; status=$?; exit $status"};

INSTANTIATE_TEST_SUITE_P(
    Runs, BatchSingle,
    ::testing::Values(SingleCase{"Frames", {"--frames", "40"}, {}, 40, 0},
                      SingleCase{"NameEqualsValue", {"--frames=40"}, {}, 40, 0},
                      SingleCase{"Seconds", {"--seconds", "2"}, {}, 2, 2},
                      SingleCase{"UnderTime", {"--frames", "40"}, {"time"}, 40, 0, false},
                      SingleCase{"UnderAShell", {"--frames", "40"}, kShell, 40, 0},
                      SingleCase{
                          "UnderStrace", {"--frames", "40"}, {"strace", "-f", "-o", "LOG"}, 40, 0},
                      SingleCase{"ClusterUnderStrace",
                                 {"--frames", "40"},
                                 {"strace", "-f", "-o", "LOG"},
                                 40,
                                 0,
                                 true,
                                 false,
                                 true},
                      SingleCase{"SiteXvfbOnPath", {"--frames", "40"}, {}, 40, 0, true, true}),
    [](const auto& i) { return std::string(i.param.name); });

// What a user asks of any GNU program: its help and its version, on
// standard output, status 0.
TEST(BatchHelp, HelpAndVersionOnStandardOutput) {
    for (const char* ask : {"--help", "--version"}) {
        const xkit::Finished f = xkit::runToEnd(wrapper({ask}), {}, kDeadline);
        EXPECT_EQ(f.exitCode(), 0) << ask << ": " << f.err;
        EXPECT_EQ(f.err, "") << ask;
        EXPECT_EQ(
            f.out.rfind(std::string(ask) == "--help" ? "usage: orrery_batch " : "orrery_batch ", 0),
            0u)
            << ask << ": " << f.out;
        // An answer that cannot be written is no success.
        std::vector<std::string> full = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"};
        const std::vector<std::string> argv = wrapper({ask});
        full.insert(full.end(), argv.begin(), argv.end());
        const xkit::Finished lost = xkit::runToEnd(full, {}, kDeadline);
        EXPECT_EQ(lost.exitCode(), 125) << ask;
        EXPECT_EQ(lost.err, "orrery_batch: cannot write standard output: No space left on device\n")
            << ask;
    }
}

// ---- a job of three under the build's launcher ---------------------------
#if ORRERY_HAS_CLUSTER

constexpr size_t kRanks = 3;
constexpr long kFrames = 60;

struct JobCase {
    const char* name;
    bool rankZeroOnly;
};

void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

// The job tests run under every launcher that matches the build here
// (launchersHere), a row each, as the cluster tests do: a launcher the
// table gains gets them. "hydra_RankZeroOnly": the launcher's row, then
// the case.
template <typename Case>
std::string underLauncher(const ::testing::TestParamInfo<std::tuple<const Launcher*, Case>>& i) {
    return std::get<0>(i.param)->id + "_" + std::get<1>(i.param).name;
}

class BatchJob : public ::testing::TestWithParam<std::tuple<const Launcher*, JobCase>> {};

TEST_P(BatchJob, EveryRankOnItsOwnDisplayTurnsAndOnlyRankZerosPictureShowsTheScene) {
    const Launcher& l = *std::get<0>(GetParam());
    const JobCase& c = std::get<1>(GetParam());
    proc::TempDir dir{proc::markedPrefix("orrery-batch")};
    std::vector<std::string> args = {"--frames", std::to_string(kFrames), "--shot", dir.path()};
    if (c.rankZeroOnly) args.push_back("--rank0-only");
    args.insert(args.end(), {"--", viewerProgram(built::kCluster, dir.path())});
    std::vector<std::string> env = l.env;
    env.push_back(markNewJob());
    Watched job;
    ASSERT_TRUE(job.start(jobArgv(l, kRanks, {wrapper(args)}), env));
    ASSERT_TRUE(job.watchToEnd("orrery_cluster", 5 * kDeadline)) << job.proc.err();
    EXPECT_EQ(job.proc.status(), 0) << job.proc.err();

    EXPECT_EQ(job.seen.programs.size(), kRanks);
    EXPECT_EQ(job.seen.displays.size(), kRanks) << "every rank on a display of its own";
    EXPECT_EQ(job.seen.serving.size(), kRanks) << "an X server of the job's on each";
    RankOutput out(&l);
    out.read(job.proc.out());
    EXPECT_EQ(out.cut(), "");
    const std::vector<size_t> n = out.counts(kRanks);
    for (size_t r = 0; r < kRanks; ++r) {
        const bool turned = r == 0 || !c.rankZeroOnly;
        EXPECT_GE(n[r], turned ? 2 * kFrames : 2) << "rank " << r << "'s lines";
        if (!turned) {
            EXPECT_LT(n[r], 2 * kFrames) << "rank " << r << " was set turning";
        }
        EXPECT_EQ(shotShowsScene(dir.path() + "/rank-" + std::to_string(r) + ".png"), r == 0)
            << "rank " << r << "'s picture";
    }
    EXPECT_TRUE(nothingLeft(job, job.tmp.path()));

    // The headless run's picture, joined as it joins them: the pane
    // captioned "rank 0", leftmost, is the one that shows the scene.
    std::vector<std::string> panes = {built::kPanes, dir.path() + "/cluster.png"};
    for (size_t r = 0; r < kRanks; ++r)
        panes.push_back(dir.path() + "/rank-" + std::to_string(r) + ".png");
    const xkit::Finished joined = xkit::runToEnd(panes, {}, kDeadline);
    ASSERT_EQ(joined.exitCode(), 0) << joined.err;
    xkit::Image all;
    ASSERT_TRUE(xkit::loadPng(dir.path() + "/cluster.png", &all));
    for (size_t r = 0; r < kRanks; ++r) {
        xkit::Image pane;
        pane.width = all.width / static_cast<int>(kRanks);
        pane.height = all.height;
        for (int y = 0; y < all.height; ++y)
            for (int x = 0; x < pane.width; ++x)
                pane.px.push_back(all.at(static_cast<int>(r) * pane.width + x, y));
        EXPECT_EQ(showsScene(pane), r == 0) << "the pane of rank " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Launchers, BatchJob,
                         ::testing::Combine(::testing::ValuesIn(launchersHere()),
                                            ::testing::Values(JobCase{"EveryRankPressed", false},
                                                              JobCase{"RankZeroOnly", true})),
                         underLauncher<JobCase>);

// A rank that crashes ends the job: its launcher kills every other task's
// wrapper outright (hydra with SIGKILL), and nothing of any task is left.
struct CrashCase {
    const char* name;
    bool rankZeroOnly;
    size_t crashes;  // the rank whose viewer gets SIGSEGV
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class BatchJobCrash : public ::testing::TestWithParam<std::tuple<const Launcher*, CrashCase>> {};

TEST_P(BatchJobCrash, EndsTheJobAndLeavesNothingOfAnyTask) {
    const Launcher& l = *std::get<0>(GetParam());
    const CrashCase& c = std::get<1>(GetParam());
    constexpr size_t kJob = 4;
    proc::TempDir dir{proc::markedPrefix("orrery-batch")};
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::vector<std::string> args = {"--seconds", "600"};
    if (c.rankZeroOnly) args.push_back("--rank0-only");
    args.insert(args.end(), {"--", viewerProgram(built::kCluster, dir.path())});
    std::vector<std::string> env = l.env;
    env.push_back(markNewJob());
    if (const char* asan = getenv("ASAN_OPTIONS"))
        env.push_back(std::string("ASAN_OPTIONS=") + asan + ":handle_segv=0");
    Watched job;
    ASSERT_TRUE(job.start(jobArgv(l, kJob, {wrapper(args)}), env));
    // Every rank has drawn, and rank 0 turns.
    ASSERT_TRUE(job.watchUntil(
        [&] {
            RankOutput out(&l);
            out.read(job.proc.out());
            const std::vector<size_t> n = out.counts(kJob);
            return job.proc.exited() || (job.seen.programs.size() == kJob && n[0] >= 10 &&
                                         *std::min_element(n.begin(), n.end()) >= 2);
        },
        "orrery_cluster", 5 * kDeadline))
        << job.proc.err();
    ASSERT_FALSE(job.proc.exited()) << job.proc.err();
    pid_t victim = -1;
    for (const pid_t p : job.seen.programs)
        if (rankOf(p) == static_cast<int>(c.crashes)) victim = p;
    ASSERT_GT(victim, 0) << "no rank " << c.crashes;
    kill(victim, SIGSEGV);
    ASSERT_TRUE(job.watchToEnd("orrery_cluster", 3 * kDeadline)) << job.proc.err();
    EXPECT_NE(job.proc.status(), 0) << "a crashed job was reported as a success";
    EXPECT_EQ(job.seen.wrappers.size(), 2 * kJob) << "a wrapper and its warden per task";
    EXPECT_TRUE(nothingLeft(job, job.tmp.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, BatchJobCrash,
    ::testing::Combine(::testing::ValuesIn(launchersHere()),
                       ::testing::Values(CrashCase{"EveryRankPressedRankTwoCrashes", false, 2},
                                         CrashCase{"RankZeroOnlyRankZeroCrashes", true, 0})),
    underLauncher<CrashCase>);

// Ranks on one display, all pressed, would cover one another's windows:
// each wrapper refuses that at once, before it starts anything, and names
// the way that works. What a wrapper says is read of one task alone, task
// 1 of 4 by the launcher's own variables: a launcher that ends the job at
// its first bad end may drop what the other tasks wrote, and on a loaded
// machine the first one's too. The job under the launcher then ends so,
// with nothing started.
TEST(BatchSharedDisplay, RefusesEveryRankPressedAndNamesRankZeroOnly) {
    const Launcher& l = builtLauncher();
    proc::TempDir dir{proc::markedPrefix("orrery-batch")};
    xkit::Server shared;
    ASSERT_TRUE(shared.start()) << shared.why();
    std::vector<std::string> env = l.env;
    env.insert(env.end(), {markNewJob(), "DISPLAY=" + shared.name()});
    const std::vector<std::string> args = wrapper(
        {"--use-display", "--frames", "5", "--", viewerProgram(built::kCluster, dir.path())});

    std::vector<std::string> oneTask = env;
    oneTask.insert(oneTask.end(), {l.sizeVars.front() + "=4", l.rankVars.front() + "=1"});
    Watched task;
    ASSERT_TRUE(task.start(args, oneTask));
    ASSERT_TRUE(task.watchToEnd("orrery_cluster", kDeadline)) << task.proc.err();
    EXPECT_TRUE(WIFEXITED(task.proc.status()) && WEXITSTATUS(task.proc.status()) == 2)
        << task.proc.status();
    EXPECT_NE(task.proc.err().find("orrery_batch: --use-display puts the 4 windows of the job on "
                                   "one display, where a press reaches only the one on top: add "
                                   "--rank0-only"),
              std::string::npos)
        << task.proc.err();
    EXPECT_TRUE(task.seen.programs.empty()) << "the program was started";
    EXPECT_TRUE(task.seen.servers.empty());
    EXPECT_TRUE(nothingLeft(task, task.tmp.path()));

    Watched job;
    ASSERT_TRUE(job.start(jobArgv(l, 4, {args}), env));
    ASSERT_TRUE(job.watchToEnd("orrery_cluster", 3 * kDeadline)) << job.proc.err();
    EXPECT_NE(job.proc.status(), 0);
    EXPECT_TRUE(job.seen.programs.empty()) << "a rank was started";
    EXPECT_TRUE(job.seen.servers.empty());
    EXPECT_TRUE(nothingLeft(job, job.tmp.path()));
}
#endif

// ---- every way it can fail ------------------------------------------------

// What the test does once the program runs: nothing, or a signal to the
// wrapper, to the viewer, or to the task's X server.
// Or, with `sig` SIGSTOP: the wrapper's warden stopped (StopWarden), or
// every process of the task stopped for `held` seconds and continued, as a
// batch system suspends a job (Suspend).
// SignalServerFirst: the server, then at once the wrapper, as a batch
// system's signal to every process of the task reaches them.
enum class Then { Nothing, Signal, SignalProgram, SignalServer, SignalServerFirst, StopWarden, Suspend };

// Whether a run's X server is seen while it runs: never (nothing starts),
// surely (it stays up while the test waits), or it may be (up only for
// the moment before the run fails, which a look may miss).
enum class ServerSeen { Never, Maybe, Surely };

struct FailCase {
    const char* name;
    // "SINGLE" stands for orrery_single, "PLAIN" for a file that is no
    // program, "CHILD" for a shell that starts a child of its own and then
    // becomes orrery_single, "FIXTURE" for a window that misbehaves.
    std::vector<std::string> args;
    Then then;
    int sig;                    // the signal the test sends once the program runs
    const char* runs;           // what its standard output shows once it runs
    int exitCode;               // the wrapper's, or -1 when it must end by `sig`
    const char* says;           // its one line on standard error ("" for none)
    ServerSeen server;          // whether the watch sees its X server
    const char* passesOn = "";  // what its standard output must show at the end
    std::vector<std::string> env = {};
    bool programSpeaks = false;  // the program has lines of its own on standard error
    // What starts the wrapper: nohup, a shell that closes its descriptors
    // or sets its umask first. They exec it, so that it keeps the pid.
    std::vector<std::string> prefix = {};
    double held = 0;  // how long a suspension lasts, longer than the stall timeout
};

// The --seconds a row asks for; 0 for none.
double secondsAsked(const std::vector<std::string>& args) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--seconds") return std::stod(args[i + 1]);
    return 0;
}

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

constexpr char kTimed[] = "Time Taken: ";
constexpr char kTrap[] =
    "trap 'echo got TERM; exit 0' TERM; echo 1; echo 2; echo 3; while :; do sleep 0.1; done";

class BatchFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(BatchFails, SaysWhyEndsAsItShouldAndLeavesNothing) {
    const FailCase& c = GetParam();
    // The rows that end a process by a signal whose default makes a core
    // file: none is written.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // A file that is there but cannot be run: no one may execute it.
    proc::TempDir dir{proc::markedPrefix("orrery-batch")};
    const std::string plain = dir.path() + "/plain";
    std::ofstream(plain) << "not a program\n";
    chmod(plain.c_str(), 0644);
    const std::string single = viewerProgram(built::kSingle, dir.path());
    const std::string shots = dir.path() + "/shots";
    std::vector<std::string> args;
    bool full = false, timingFull = false;
    std::string locked;  // how the kit's first numbers are locked, "" when they are not
    for (const std::string& a : c.args) {
        // Every number the kit takes first locked (below).
        if (a.rfind("LOCKED:", 0) == 0) {
            locked = a.substr(7);
            continue;
        }
        // The wrapper's standard output to a file on a full disk (below).
        if (a == "TIMINGFULL") {
            full = timingFull = true;
            continue;
        }
        if (a == "CHILD") {
            args.insert(args.end(), {"/bin/sh", "-c", "sleep 600 & exec '" + single + "'"});
            continue;
        }
        // A program that leaves a folder in its TMPDIR, as Open MPI's rank
        // leaves its session folder, and then becomes orrery_single.
        if (a == "LEAVES") {
            args.insert(args.end(),
                        {"/bin/sh", "-c",
                         "mkdir \"$TMPDIR/ompi.vm.0\" && : >\"$TMPDIR/ompi.vm.0/session\" && "
                         "exec '" +
                             single + "'"});
            continue;
        }
        full = full || a == "FULL";
        args.push_back(a == "SINGLE"                 ? single
                       : a == "PLAIN"                ? plain
                       : a == "FIXTURE"              ? built::kWindowFixture
                       : a == "SHOTS" || a == "FULL" ? shots
                                                     : a);
    }
    // An external SIGSEGV is the program's end, not a fault for the
    // sanitizers to report.
    std::vector<std::string> env = c.env;
    if (const char* asan = getenv("ASAN_OPTIONS"))
        env.push_back(std::string("ASAN_OPTIONS=") + asan + ":handle_segv=0");
    // FULL: the shots' folder on a file system with no room, of a mount
    // namespace of the run's own; what is left in it is listed at the end.
    // TIMINGFULL: the wrapper's standard output to timing.txt there, which
    // must end with a whole line.
    std::vector<std::string> argv = wrapper(args);
    if (full) {
        std::string why;
        const std::vector<std::string> ns = inNamespaces("--mount", &why);
        if (ns.empty())
            ORRERY_SKIP("a full disk needs a mount namespace of the test's own: " << why);
        std::filesystem::create_directory(shots);
        // Mesa's shader cache, where a user namespace's root has no home.
        env.push_back("XDG_CACHE_HOME=" + dir.path());
        std::vector<std::string> inside = ns;
        inside.insert(inside.end(),
                      {"/bin/sh", "-c",
                       timingFull
                           ? "mount -t tmpfs -o size=4k orrery-full \"$0\" || exit 99; "
                             "\"$@\" >\"$0/timing.txt\"; s=$?; "
                             "if [ -z \"$(tail -c 1 \"$0/timing.txt\")\" ]; then echo whole lines; "
                             "else echo a cut line; fi; echo \"left: $(ls -A \"$0\")\"; exit $s"
                           : "mount -t tmpfs -o size=4k orrery-full \"$0\" || exit 99; \"$@\"; "
                             "s=$?; echo \"left: $(ls -A \"$0\")\"; exit $s",
                       shots});
        argv.insert(argv.begin(), inside.begin(), inside.end());
    }
    // LOCKED:HOW: a /tmp of a mount namespace of the run's own (its
    // folders those of /tmp, its X files its own), in which the numbers
    // :10 to :509 are locked: by a process that runs (the
    // first; "live"), as another user's servers or locks would hold them;
    // by one that has gone, two minutes ago ("stale"), as a run killed
    // outright leaves them, or just now ("young"), as a run of another PID
    // namespace sharing /tmp may hold them while its server starts.
    const bool allLocked = !locked.empty();
    if (allLocked) {
        std::string why;
        const std::vector<std::string> ns = inNamespaces("--mount", &why);
        if (ns.empty())
            ORRERY_SKIP("a /tmp of the test's own needs a mount namespace: " << why);
        env.push_back("XDG_CACHE_HOME=" + dir.path());
        std::vector<std::string> inside = ns;
        inside.insert(inside.end(),
                      {"/bin/sh", "-c",
                       // The old /tmp's folders (the build's, the test's, when
                       // they are there) stay where they were; its X files
                       // (the hidden ones) do not. A folder of another run
                       // that went between the look and its bind is passed
                       // over.
                       "mount --bind /tmp /mnt && mount -t tmpfs -o mode=1777 orrery-tmp /tmp "
                       "|| exit 99; for d in /mnt/*; do [ -d \"$d\" ] || continue; "
                       "t=\"/tmp/${d#/mnt/}\"; mkdir \"$t\" || exit 99; "
                       "mount --bind \"$d\" \"$t\" 2>/dev/null || { [ ! -d \"$d\" ] || exit 99; "
                       "rmdir \"$t\"; }; done; "
                       "holder=1; when=now; /bin/true & gone=$!; wait; "
                       "case " + locked + " in stale) holder=$gone when='2 minutes ago' ;; "
                       "young) holder=$gone ;; esac; "
                       "n=" + std::to_string(xkit::kFirstDisplay) + "; while [ $n -lt " +
                           std::to_string(xkit::kFirstDisplay + xkit::kDisplayNumbers) +
                           " ]; do printf '%10d\\n' $holder >/tmp/.X$n-lock; "
                           "touch -d \"$when\" /tmp/.X$n-lock; n=$((n + 1)); done; "
                           "exec \"$@\"",
                       "sh"});
        argv.insert(argv.begin(), inside.begin(), inside.end());
    }
    argv.insert(argv.begin(), c.prefix.begin(), c.prefix.end());
    Watched run;
    ASSERT_TRUE(run.start(argv, env));
    const std::string program = std::find(c.args.begin(), c.args.end(), "FIXTURE") != c.args.end()
                                    ? "window_fixture"
                                    : "orrery_single";
    if (c.then != Then::Nothing) {
        ASSERT_TRUE(run.watchUntil(
            [&] {
                return (proc::lines(run.proc.out()).size() >= 3 &&
                        run.proc.out().find(c.runs) != std::string::npos) ||
                       run.proc.exited();
            },
            program, kDeadline))
            << "it never ran: " << run.proc.err();
        ASSERT_FALSE(run.proc.exited()) << run.proc.err();
        if (c.then == Then::Signal) run.proc.signal(c.sig);
        if (c.then == Then::SignalProgram) {
            ASSERT_EQ(run.seen.programs.size(), 1u);
            kill(*run.seen.programs.begin(), c.sig);
        }
        if (c.then == Then::SignalServer || c.then == Then::SignalServerFirst) {
            ASSERT_EQ(run.seen.serving.size(), 1u);
            kill(run.seen.serving.begin()->second, c.sig);
        }
        if (c.then == Then::SignalServerFirst) run.proc.signal(c.sig);
        if (c.then == Then::StopWarden) {
            std::vector<pid_t> wardens;
            for (const pid_t w : run.seen.wrappers)
                if (w != run.proc.pid()) wardens.push_back(w);
            ASSERT_EQ(wardens.size(), 1u) << "no warden";
            kill(wardens[0], SIGSTOP);
        }
        if (c.then == Then::Suspend) {
            // Every process of the task, stopped, and once all are, held so
            // for the time the row gives, then continued.
            const std::vector<pid_t> task = run.stopWhole();
            ASSERT_FALSE(task.empty()) << "the task did not stop";
            const double until = proc::now() + c.held;
            proc::waitUntil([&] { return proc::now() >= until; }, c.held + kDeadline);
            for (const pid_t pid : task) kill(pid, SIGCONT);
        }
    }
    // Far less than the window's deadline of the missing program's case:
    // what cannot run is known at once.
    ASSERT_TRUE(run.watchToEnd(program, kDeadline + 2 * c.held))
        << run.proc.err() << "; what runs:" << run.lineage->left();
    // A suspended task turns for its whole time besides the suspension.
    if (c.held > 0) {
        EXPECT_GE(run.seconds, c.held + secondsAsked(c.args))
            << "the time it was suspended counted as turning";
    }
    if (c.exitCode >= 0) {
        EXPECT_TRUE(WIFEXITED(run.proc.status()) && WEXITSTATUS(run.proc.status()) == c.exitCode)
            << "status " << run.proc.status() << "; " << run.proc.err();
    } else {
        EXPECT_TRUE(WIFSIGNALED(run.proc.status()) && WTERMSIG(run.proc.status()) == c.sig)
            << "status " << run.proc.status() << "; " << run.proc.err();
    }
    EXPECT_NE(run.proc.out().find(c.passesOn), std::string::npos) << run.proc.out();
    // Its own say is one line, which starts a line, and is the row's; on
    // bad usage, the usage follows it, and ends what it writes.
    std::string said = run.proc.err();
    const size_t usage = said.find("\nusage: orrery_batch ");
    EXPECT_EQ(usage != std::string::npos, c.exitCode == 2) << said;
    said = said.substr(0, usage == std::string::npos ? usage : usage + 1);
    std::vector<std::string> own;
    for (const std::string& line : proc::lines(said)) {
        if (line.rfind("orrery_batch: ", 0) == 0) {
            own.push_back(line);
        } else {
            EXPECT_TRUE(c.programSpeaks) << "not the wrapper's: " << line;
        }
    }
    if (*c.says == '\0') {
        EXPECT_TRUE(own.empty()) << run.proc.err();
    } else {
        ASSERT_EQ(own.size(), 1u) << run.proc.err();
        EXPECT_NE(own[0].find(c.says), std::string::npos) << own[0];
    }
    if (c.then == Then::Nothing && *c.passesOn == '\0') {
        EXPECT_EQ(run.proc.out(), "");
    }
    if (c.server != ServerSeen::Maybe) {
        EXPECT_EQ(run.seen.servers.empty(), c.server == ServerSeen::Never);
    }
    EXPECT_TRUE(nothingLeft(run, run.tmp.path()));
    // No number locked by one that runs, or may run, was tried: the one
    // used is above them. A stale lock is taken over, as X servers take
    // one over: the first number tried is the run's.
    if (allLocked) {
        EXPECT_FALSE(run.seen.tried.empty());
        for (const std::string& d : run.seen.tried)
            EXPECT_EQ(std::atoi(d.c_str() + 1) >= xkit::kFirstDisplay + xkit::kDisplayNumbers,
                      locked != "stale")
                << d;
    }
    // A shot that failed, or whose wrapper was killed, leaves no file,
    // whole or half.
    if (std::filesystem::exists(shots) && c.exitCode != 0 && !timingFull) {
        EXPECT_TRUE(std::filesystem::is_empty(shots))
            << "left: " << std::filesystem::directory_iterator(shots)->path();
    }
}

// clang-format off
const FailCase kFailures[] = {
    // Bad usage, and what is refused before anything starts.
    {"BadUsage", {"--frames"}, Then::Nothing, 0, "", 2, "--frames needs a value", ServerSeen::Never},
    {"LargestFrames", {"--frames", "9223372036854775807", "--", "SINGLE"}, Then::Nothing, 0, "", 2,
     "--frames needs a whole number from 1 to 4611686018427387903", ServerSeen::Never},
    {"ShotFolderCannotBeWritten", {"--shot", "/dev/null/shots", "--frames", "5", "--", "SINGLE"},
     Then::Nothing, 0, "", 125, "cannot save screenshots in /dev/null/shots: Not a directory",
     ServerSeen::Never},
    {"NoXvfbOnPath", {"--frames", "5", "--", "SINGLE"}, Then::Nothing, 0, "", 125,
     "no X server for ", ServerSeen::Never, "", {"PATH=/nonexistent"}},
    // What fails as it starts.
    {"NoServer", {"--server-arg", "-no-such-option", "--frames", "5", "--", "SINGLE"},
     Then::Nothing, 0, "", 125, "orrery_single: the X server ended before it named its display",
     ServerSeen::Maybe},
    {"NoWindow", {"--window-timeout", "2", "--frames", "5", "--", "/bin/sleep", "600"},
     Then::Nothing, 0, "", 125, "no window of /bin/sleep (pid ", ServerSeen::Surely},
    {"MissingProgram", {"--window-timeout", "600", "--frames", "5", "--", "orrery_no_such"},
     Then::Nothing, 0, "", 127, "cannot run orrery_no_such: No such file or directory", ServerSeen::Maybe},
    {"ProgramCannotRun", {"--window-timeout", "600", "--frames", "5", "--", "PLAIN"},
     Then::Nothing, 0, "", 126, "/plain: Permission denied", ServerSeen::Maybe},
    // Signals to the wrapper: from a terminal, a launcher, a batch system.
    {"Sigterm", {"--seconds", "600", "--", "SINGLE"}, Then::Signal, SIGTERM, kTimed, -1, "", ServerSeen::Surely},
    {"Sigint", {"--seconds", "600", "--", "SINGLE"}, Then::Signal, SIGINT, kTimed, -1, "", ServerSeen::Surely},
    {"Sighup", {"--seconds", "600", "--", "SINGLE"}, Then::Signal, SIGHUP, kTimed, -1, "", ServerSeen::Surely},
    {"Sigpipe", {"--seconds", "600", "--", "SINGLE"}, Then::Signal, SIGPIPE, kTimed, -1, "", ServerSeen::Surely},
    // Passed on: the viewer ends by the signal's default, and the wrapper
    // as it does.
    {"Sigusr1", {"--seconds", "600", "--", "SINGLE"}, Then::Signal, SIGUSR1, kTimed, 128 + SIGUSR1,
     "ended before the run was over, killed by SIGUSR1", ServerSeen::Surely},
    {"Sigxcpu", {"--seconds", "600", "--", "SINGLE"}, Then::Signal, SIGXCPU, kTimed, 128 + SIGXCPU,
     "ended before the run was over, killed by SIGXCPU", ServerSeen::Surely},
    // What the launcher does to every task of a job once one rank fails.
    {"Sigkill", {"--seconds", "600", "--", "CHILD"}, Then::Signal, SIGKILL, kTimed, -1, "", ServerSeen::Surely},
    // The signal reaches the program itself, which says so: it has no
    // window, and the wrapper is still waiting for one.
    {"SignalPassedOn", {"--window-timeout", "600", "--frames", "5", "--", "/bin/sh", "-c", kTrap},
     Then::Signal, SIGTERM, "3\n", -1, "", ServerSeen::Surely, "got TERM\n", {}, true},
    // A program's last line on standard error has no end: the wrapper's
    // line starts one of its own.
    {"MessageAfterAPartialLine", {"--frames", "5", "--", "/bin/sh", "-c", "printf partial >&2; exit 3"},
     Then::Nothing, 0, "", 3, "/bin/sh ended before its window appeared, with status 3",
     ServerSeen::Maybe, "", {}, true},
    // The viewer crashes.
    {"ProgramCrashes", {"--seconds", "600", "--", "SINGLE"}, Then::SignalProgram, SIGSEGV, kTimed,
     128 + SIGSEGV, "orrery_single ended before the run was over, killed by SIGSEGV", ServerSeen::Surely},
    // The task's own X server dies; the viewer says so too, as Xlib does.
    {"ServerKilled", {"--seconds", "600", "--", "CHILD"}, Then::SignalServer, SIGKILL, kTimed, 125,
     "the X server on :", ServerSeen::Surely, "", {}, true},
    // The whole task signalled at once (scancel): the server's end, which
    // the signal caused, does not decide the status; the signal does.
    {"TaskSignalledServerFirst", {"--seconds", "600", "--", "SINGLE"}, Then::SignalServerFirst, SIGTERM,
     kTimed, -1, "", ServerSeen::Surely, "", {}, true},
    // A program that says its launcher does not match its MPI library (as
    // orrery_cluster does under the other MPI's launcher): a failed start.
    {"LauncherMismatch", {"--seconds", "600", "--", "/bin/sh", "-c", "echo 'orrery_cluster: MPI sees "
     "a job of 1 process, but the launcher started 2: the launcher does not match the MPI library "
     "this program was built with (use MPICH'\\''s mpiexec)' >&2; exec \"$0\"", "SINGLE"},
     Then::Nothing, 0, "", 125, "says that its launcher does not match its MPI library",
     ServerSeen::Surely, "", {}, true},
    // No wait without an end.
    {"IgnoresTheClose", {"--seconds", "1", "--close-timeout", "2", "--", "FIXTURE", "ignore-close"},
     Then::Nothing, 0, "", 125, "was still open 2 s after it was asked to close", ServerSeen::Surely,
     kTimed},
    {"StopsTurning", {"--seconds", "600", "--stall-timeout", "2", "--", "FIXTURE", "stall", "3"},
     Then::Nothing, 0, "", 125, "stopped turning: no timing line for 2 s", ServerSeen::Surely, kTimed},
    // A shot that fails at the end ends the run 125, with its real reason,
    // and leaves no file.
    {"ShotBeyondTheScreen", {"--server-arg", "-screen", "--server-arg", "0", "--server-arg", "800x600x24",
                             "--frames", "5", "--shot", "SHOTS", "--", "SINGLE"},
     Then::Nothing, 0, "", 125, "reaches beyond the screen (800x600), which holds no pixels there",
     ServerSeen::Surely, kTimed},
    {"ShotOnAFullDisk", {"--frames", "5", "--shot", "FULL", "--", "SINGLE"}, Then::Nothing, 0, "", 125,
     "/orrery.png: No space left on device", ServerSeen::Surely, "\nleft: \n"},
    // Killed outright while the shot is written (at its fsync, where
    // strace sends the kill): the warden removes its temporary file.
    {"KilledWhileSavingTheShot", {"--frames", "5", "--shot", "SHOTS", "--", "SINGLE"}, Then::Nothing,
     SIGKILL, "", -1, "", ServerSeen::Surely, kTimed, {}, false,
     {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
      "inject=fsync:signal=SIGKILL:when=1"}},
    // Output that cannot be passed on fails the run, saying so; a file cut
    // by a full disk ends with its last whole line.
    {"OutputToAFullDevice", {"--frames", "5", "--", "SINGLE"}, Then::Nothing, 0, "", 125,
     "cannot pass on the standard output of ", ServerSeen::Surely, "", {}, false,
     {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"}},
    {"OutputOnAFullDisk", {"--frames", "400", "TIMINGFULL", "--", "SINGLE"}, Then::Nothing, 0, "", 125,
     "/orrery_single: No space left on device (",
     ServerSeen::Surely, "whole lines\nleft: timing.txt\n"},
    // A reader that never reads (a pipe of one page, whose read end only
    // the wrapper holds): the run ends as asked all the same, and says how
    // many lines were not passed on.
    {"ReaderNeverReads", {"--frames", "400", "--", "SINGLE"}, Then::Nothing, 0, "", 125,
     "/orrery_single: its reader did not take it within 5 s (", ServerSeen::Surely, "", {}, false,
     {"/usr/bin/python3", "-c",
      "import fcntl, os, sys\n"
      "r, w = os.pipe()\n"
      "fcntl.fcntl(w, 1031, 4096)  # F_SETPIPE_SZ\n"
      "os.set_inheritable(r, True)\n"
      "os.dup2(w, 1)\n"
      "os.execv(sys.argv[1], sys.argv[1:])\n"}},
    // Every number the kit takes first is held by others: the run looks on
    // above them, as far as it must.
    {"EveryUsualNumberLocked", {"--frames", "5", "LOCKED:live", "--", "SINGLE"}, Then::Nothing, 0, "",
     0, "", ServerSeen::Surely, kTimed},
    {"EveryUsualNumberJustLockedByTheGone", {"--frames", "5", "LOCKED:young", "--", "SINGLE"},
     Then::Nothing, 0, "", 0, "", ServerSeen::Surely, kTimed},
    // A lock whose holder has long gone is taken over.
    {"EveryUsualNumberLockedByTheLongGone", {"--frames", "5", "LOCKED:stale", "--", "SINGLE"},
     Then::Nothing, 0, "", 0, "", ServerSeen::Surely, kTimed},
    // The program's own temporary files go with the task.
    {"ProgramLeavesItsTemporaryFiles", {"--frames", "5", "--", "LEAVES"}, Then::Nothing, 0, "", 0, "",
     ServerSeen::Surely, kTimed},
    // Site habits: nohup's SIGHUP stays ignored, by the wrapper and by the
    // program; closed standard descriptors; a umask without the owner's
    // bits; a stopped warden; a suspended task.
    {"NohupWrapperIgnoresHup", {"--seconds", "4", "--", "SINGLE"}, Then::Signal, SIGHUP, kTimed, 0, "",
     ServerSeen::Surely, kTimed, {}, false, {"/usr/bin/nohup"}},
    {"NohupProgramIgnoresHup", {"--seconds", "4", "--", "SINGLE"}, Then::SignalProgram, SIGHUP, kTimed, 0,
     "", ServerSeen::Surely, kTimed, {}, false, {"/usr/bin/nohup"}},
    {"StandardDescriptorsClosed", {"--frames", "5", "--", "SINGLE"}, Then::Nothing, 0, "", 0, "",
     ServerSeen::Surely, "", {}, false, {"/bin/sh", "-c", "exec \"$@\" <&- >&- 2>&-", "sh"}},
    {"InputAndOutputClosed", {"--frames", "5", "--", "SINGLE"}, Then::Nothing, 0, "", 0, "",
     ServerSeen::Surely, "", {}, false, {"/bin/sh", "-c", "exec \"$@\" <&- >&-", "sh"}},
    {"MaskOfEveryBit", {"--frames", "5", "--", "SINGLE"}, Then::Nothing, 0, "", 0, "", ServerSeen::Surely,
     kTimed, {}, false, {"/bin/sh", "-c", "umask 0777; exec \"$@\"", "sh"}},
    {"MaskWithoutTheOwnersWrite", {"--frames", "5", "--", "SINGLE"}, Then::Nothing, 0, "", 0, "",
     ServerSeen::Surely, kTimed, {}, false, {"/bin/sh", "-c", "umask 0400; exec \"$@\"", "sh"}},
    {"WardenStopped", {"--seconds", "2", "--", "SINGLE"}, Then::StopWarden, SIGSTOP, kTimed, 0, "",
     ServerSeen::Surely, kTimed},
    {"TaskSuspended", {"--seconds", "4", "--stall-timeout", "5", "--", "SINGLE"}, Then::Suspend, SIGSTOP,
     kTimed, 0, "", ServerSeen::Surely, kTimed, {}, false, {}, 6},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, BatchFails, ::testing::ValuesIn(kFailures),
                         [](const auto& i) { return std::string(i.param.name); });

// An ending signal ends the run at once at any moment, the X server's
// start included: a server that hangs before it names its display (a
// stand-in, first on PATH, that says which number it was given and then
// waits) is not waited for, and the run ends by the signal, leaving
// nothing: the number it had locked is free again, after SIGKILL too,
// which the warden cleans up after.
TEST(BatchSignals, OneThatComesWhileTheServerStartsEndsTheRunByIt) {
    proc::TempDir dir{proc::markedPrefix("orrery-batch")};
    const std::string bin = dir.path() + "/bin", mark = dir.path() + "/starting";
    std::filesystem::create_directory(bin);
    std::ofstream(bin + "/Xvfb") << "#!/bin/sh\necho \"$1\" >'" << mark << ".new'\nmv '" << mark
                                 << ".new' '" << mark << "'\nexec sleep 600\n";
    chmod((bin + "/Xvfb").c_str(), 0755);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(sig);
        std::filesystem::remove(mark);
        Watched run;
        ASSERT_TRUE(run.start(wrapper({"--frames", "5", "--", built::kSingle}),
                              {"PATH=" + bin + ":" + getenv("PATH")}));
        ASSERT_TRUE(run.watchUntil([&] { return std::filesystem::exists(mark) || run.proc.exited(); },
                                   "orrery_single", kDeadline))
            << run.proc.err();
        ASSERT_FALSE(run.proc.exited()) << run.proc.err();
        run.proc.signal(sig);
        ASSERT_TRUE(run.watchToEnd("orrery_single", kDeadline)) << run.proc.err();
        EXPECT_TRUE(WIFSIGNALED(run.proc.status()) && WTERMSIG(run.proc.status()) == sig)
            << "status " << run.proc.status() << "; " << run.proc.err();
        EXPECT_EQ(run.proc.err(), "");
        EXPECT_TRUE(nothingLeft(run, run.tmp.path()));
        std::string display;
        std::ifstream(mark) >> display;
        ASSERT_EQ(display.rfind(':', 0), 0u) << display;
        const pid_t holder = xkit::lockHolder(display);
        EXPECT_TRUE(!std::filesystem::exists(xkit::lockPath(display)) ||
                    (holder > 0 && proc::alive(holder)))
            << xkit::lockPath(display) << " was left, naming " << holder;
    }
}

// A launcher's TERM, then its KILL of every process of the task after a
// grace shorter than the program takes to end (Slurm's KillWait; the
// program here ignores TERM): the folder, the lock and the socket's file
// are gone at once, before the KILL, which nothing could clean up after.
TEST(BatchSignals, TermThenKillLeavesNoFolderAndNoLock) {
    proc::TempDir dir{proc::markedPrefix("orrery-batch")};
    const std::string single = viewerProgram(built::kSingle, dir.path());
    Watched run;
    ASSERT_TRUE(run.start(wrapper({"--seconds", "600", "--", "/bin/sh", "-c",
                                   "trap '' TERM; exec \"$0\"", single})));
    ASSERT_TRUE(run.watchUntil([&] { return run.timingLines() >= 3 || run.proc.exited(); },
                               "orrery_single", kDeadline))
        << run.proc.err();
    ASSERT_EQ(run.seen.served.size(), 1u);
    ASSERT_EQ(run.seen.folders.size(), 1u);
    const std::string lock = xkit::lockPath(*run.seen.served.begin());
    const std::string socket = xkit::socketPath(*run.seen.served.begin());
    const std::string folder = *run.seen.folders.begin();
    run.proc.signal(SIGTERM);
    ASSERT_TRUE(proc::waitUntil([&] { return !std::filesystem::exists(folder); }, kDeadline));
    EXPECT_FALSE(std::filesystem::exists(lock)) << lock << " outlived the folder";
    const std::vector<pid_t> task = run.stopWhole();
    for (const pid_t pid : task) kill(pid, SIGKILL);
    EXPECT_TRUE(run.lineage->gone(kDeadline)) << "still running:" << run.lineage->left();
    EXPECT_FALSE(std::filesystem::exists(lock)) << lock;
    // A server that has taken the number since listens there.
    EXPECT_TRUE(!std::filesystem::exists(socket) || listening(socket)) << socket << " was left";
}

// A batch system's kill of every process of the task at once leaves what
// nothing could clean up: the next run of the same user on the node
// removes it.
TEST(BatchLeftovers, WhatAWholeTaskKilledAtOnceLeftTheNextRunRemoves) {
    proc::TempDir dir{proc::markedPrefix("orrery-batch")};
    const std::string single = viewerProgram(built::kSingle, dir.path());
    Watched killed;
    ASSERT_TRUE(killed.start(wrapper({"--seconds", "600", "--", single})));
    ASSERT_TRUE(killed.watchUntil([&] { return killed.timingLines() >= 3 || killed.proc.exited(); },
                                  "orrery_single", kDeadline))
        << killed.proc.err();
    ASSERT_EQ(killed.seen.served.size(), 1u);
    ASSERT_EQ(killed.seen.folders.size(), 1u);
    const std::string socket = xkit::socketPath(*killed.seen.served.begin());
    // At once: each is stopped first, so that none (the warden above all)
    // acts on another's end before its own kill. A stop is delivered when
    // its process next runs, and a signal sent meanwhile (the server's
    // SIGTERM at its parent's death) would be taken before it: the kills
    // wait until every one has stopped.
    const std::vector<pid_t> task = killed.stopWhole();
    ASSERT_FALSE(task.empty()) << "the task did not stop";
    for (const pid_t pid : task) kill(pid, SIGKILL);
    ASSERT_TRUE(proc::waitUntil(
        [&] {
            for (const pid_t pid : task)
                if (proc::alive(pid)) return false;
            return true;
        },
        kDeadline));
    // The folder is left. The socket is too, as a rule, but it is not the
    // task's alone: any run on the machine that sweeps an older leftover
    // naming the same display number, or a server that takes the number
    // over, removes a socket that no one answers on, as this one is now.
    ASSERT_TRUE(std::filesystem::exists(*killed.seen.folders.begin())) << "nothing was left";

    Watched next;
    ASSERT_TRUE(next.start(wrapper({"--frames", "5", "--", single}), {}, killed.tmp.path()));
    ASSERT_TRUE(next.watchToEnd("orrery_single", kDeadline)) << next.proc.err();
    EXPECT_EQ(next.proc.status(), 0) << next.proc.err();
    EXPECT_FALSE(std::filesystem::exists(*killed.seen.folders.begin()));
    EXPECT_TRUE(!std::filesystem::exists(socket) || listening(socket)) << socket;
    EXPECT_TRUE(nothingLeft(next, killed.tmp.path()));
}

// Two tasks in PID namespaces of their own, as containers sharing /tmp
// are, or the nodes of a job on one parallel file system's scratch, share
// one TMPDIR: the second one's sweep, to which the first one's pid means
// another process or none, leaves the first one's folder alone, and the
// first one goes on turning to its end.
TEST(BatchLeftovers, ATaskOfAnotherPidNamespaceSharingTheFolderIsLeftAlone) {
    std::string why;
    const std::vector<std::string> ns =
        inNamespaces("--pid --fork --mount-proc --kill-child=SIGTERM", &why);
    if (ns.empty()) ORRERY_SKIP("two tasks in PID namespaces of their own: " << why);
    proc::TempDir dir{proc::markedPrefix("orrery-batch")};
    const std::string single = viewerProgram(built::kSingle, dir.path());
    auto inItsOwn = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = ns;
        const std::vector<std::string> w = wrapper(args);
        argv.insert(argv.end(), w.begin(), w.end());
        return argv;
    };
    Watched first;
    ASSERT_TRUE(first.start(inItsOwn({"--seconds", "600", "--", single})));
    ASSERT_TRUE(first.watchUntil([&] { return first.timingLines() >= 3 || first.proc.exited(); },
                                 "orrery_single", kDeadline))
        << first.proc.err();
    ASSERT_EQ(first.seen.folders.size(), 1u);
    const std::string folder = *first.seen.folders.begin();

    Watched second;
    ASSERT_TRUE(second.start(inItsOwn({"--frames", "5", "--", single}), {}, first.tmp.path()));
    ASSERT_TRUE(second.watchToEnd("orrery_single", kDeadline)) << second.proc.err();
    EXPECT_EQ(second.proc.status(), 0) << second.proc.err();
    EXPECT_TRUE(std::filesystem::exists(folder)) << "the running task's folder was swept";
    const size_t before = first.timingLines();
    EXPECT_TRUE(
        first.watchUntil([&] { return first.timingLines() > before + 3 || first.proc.exited(); },
                         "orrery_single", kDeadline));
    EXPECT_FALSE(first.proc.exited()) << first.proc.err();

    // unshare passes no signal on: the wrapper, its child, is ended.
    pid_t wrapperPid = -1;
    for (const pid_t w : first.seen.wrappers)
        if (proc::readProc(w).ppid == first.proc.pid()) wrapperPid = w;
    ASSERT_GT(wrapperPid, 0) << "no wrapper below unshare";
    kill(wrapperPid, SIGTERM);
    ASSERT_TRUE(first.watchToEnd("orrery_single", kDeadline)) << first.proc.err();
    EXPECT_TRUE(nothingLeft(first, first.tmp.path()));
    EXPECT_TRUE(nothingLeft(second, ""));
}

// What a descriptor of a process leads to ("pipe:[123]", a path), or "".
std::string fdTarget(pid_t pid, int fd) {
    char target[512];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// Its server admits the wrapper and the program, which hold its cookie,
// and no other client of the machine. A descriptor the task inherited (a
// launcher's PMI socket, say) reaches the program, not the server, nor the
// wrapper's warden.
TEST(BatchServer, AdmitsOnlyTheHoldersOfItsCookieAndHoldsNoneOfTheTasksDescriptors) {
    proc::TempDir dir{proc::markedPrefix("orrery-batch")};
    int task[2];
    ASSERT_EQ(pipe(task), 0);
    proc::Spawn how;
    how.keep = task[1];
    Watched run;
    ASSERT_TRUE(run.start(
        wrapper({"--seconds", "600", "--", viewerProgram(built::kSingle, dir.path())}), how));
    ASSERT_TRUE(run.watchUntil([&] { return run.timingLines() >= 1 || run.proc.exited(); },
                               "orrery_single", kDeadline))
        << run.proc.err();
    ASSERT_EQ(run.seen.displays.size(), 1u);
    ASSERT_EQ(run.seen.serving.size(), 1u);
    const std::string display = *run.seen.displays.begin();
    const pid_t viewer = *run.seen.programs.begin(), server = run.seen.serving.begin()->second;

    const std::string pipeName = fdTarget(getpid(), task[1]);
    EXPECT_EQ(fdTarget(viewer, task[1]), pipeName) << "the program lost the task's descriptor";
    for (int fd = 0; fd < 256; ++fd)
        EXPECT_NE(fdTarget(server, fd), pipeName) << "the X server holds it as " << fd;
    // Nor the warden, which outlives the wrapper when it is killed: a
    // launcher would wait for it on the task's pipes.
    std::vector<pid_t> wardens;
    for (const pid_t w : run.seen.wrappers)
        if (w != run.proc.pid()) wardens.push_back(w);
    ASSERT_EQ(wardens.size(), 1u) << "no warden";
    for (int fd = 0; fd < 256; ++fd) {
        EXPECT_NE(fdTarget(wardens[0], fd), pipeName) << "the warden holds it as " << fd;
        EXPECT_NE(fdTarget(wardens[0], fd), fdTarget(run.proc.pid(), 1)) << "its standard output";
    }
    close(task[0]);
    close(task[1]);

    const std::string cookie = proc::environOf(viewer, "XAUTHORITY");
    EXPECT_FALSE(cookie.empty());
    // Xlib reads XAUTHORITY as it connects.
    for (const std::string& file : {std::string("/dev/null"), cookie}) {
        setenv("XAUTHORITY", file.c_str(), 1);
        Display* dpy = xkit::connect(display);
        unsetenv("XAUTHORITY");
        EXPECT_EQ(dpy != nullptr, file == cookie) << "connected with " << file;
        if (dpy != nullptr) XCloseDisplay(dpy);
    }
    run.proc.signal(SIGTERM);
    EXPECT_TRUE(run.watchToEnd("orrery_single", kDeadline));
    EXPECT_TRUE(nothingLeft(run, run.tmp.path()));
}

}  // namespace
}  // namespace orrery
