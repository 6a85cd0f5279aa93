// orrery_batch as a batch job runs it: in front of orrery_single alone, in
// front of every rank of a job under the build's launcher, and on every
// way a run can go wrong. What the wrappers start is watched in the process
// table while they run, and must all be gone once they end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cluster_job.h"
#include "launcher.h"
#include "rank_output.h"
#include "scene.h"
#include "support.h"
#include "xkit.h"

namespace orrery {
namespace {

// Everything below a job that the wrappers started, as seen while it ran.
// `servers` holds every X server started, and a wrapper starts one more
// for each display number it finds taken; `serving` holds the one that was
// up on each program's display while the program ran.
struct Seen {
    std::set<pid_t> wrappers, servers, programs;
    std::set<std::string> folders;   // the servers' cookies' folders
    std::set<std::string> displays;  // the programs' DISPLAY
    std::map<std::string, pid_t> serving;
    std::vector<pid_t> all() const {
        std::vector<pid_t> v(wrappers.begin(), wrappers.end());
        v.insert(v.end(), servers.begin(), servers.end());
        v.insert(v.end(), programs.begin(), programs.end());
        return v;
    }
};

// One look below `root`, the wrapper itself or the launcher.
void look(pid_t root, const std::string& program, Seen* seen) {
    std::map<std::string, pid_t> up;  // display -> the server on it, in this look
    std::set<std::string> used;       // the displays of the programs running now
    for (const xkit::ProcInfo& p : xkit::allProcs()) {
        if (!p.alive()) continue;
        bool below = p.pid == root;
        for (pid_t at = p.ppid; !below && at > 1; at = xkit::parentOf(at)) below = at == root;
        if (!below) continue;
        if (p.comm == "orrery_batch") seen->wrappers.insert(p.pid);
        if (p.comm == "Xvfb") {
            seen->servers.insert(p.pid);
            const std::vector<std::string> args = xkit::argumentsOf(p.pid);
            if (args.size() > 1) up[args[1]] = p.pid;
            const auto auth = std::find(args.begin(), args.end(), "-auth");
            if (auth != args.end() && auth + 1 != args.end())
                seen->folders.insert(std::filesystem::path(auth[1]).parent_path().string());
        }
        // The wrapper's child: not, under the sanitizers, the helper that
        // LeakSanitizer forks off the program as it ends.
        if (p.comm == program && xkit::commandName(p.ppid) == "orrery_batch") {
            seen->programs.insert(p.pid);
            const std::string d = xkit::environOf(p.pid, "DISPLAY");
            if (!d.empty()) used.insert(d);
        }
    }
    seen->displays.insert(used.begin(), used.end());
    for (const std::string& d : used)
        if (up.count(d) != 0) seen->serving[d] = up[d];
}

std::vector<std::string> wrapper(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ORRERY_BATCH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// A run of the wrapper (or of a launcher of wrappers) to its end, watched.
struct Watched {
    xkit::Process proc;
    Seen seen;
    bool ended = false;
    double seconds = 0;  // from the start to the end

    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
        start_ = xkit::now();
        return proc.start(argv, env);
    }
    // Watches until `done` (or the end); true when `done` held.
    bool watchUntil(const std::function<bool()>& done, const std::string& program,
                    double deadline) {
        return xkit::waitUntil(
            [&] {
                look(proc.pid(), program, &seen);
                return done();
            },
            deadline);
    }
    bool watchToEnd(const std::string& program, double deadline) {
        ended = watchUntil([this] { return proc.exited(); }, program, deadline);
        if (ended) proc.wait(0);
        seconds = xkit::now() - start_;
        return ended;
    }
    size_t timingLines() const {
        size_t n = 0;
        double v = 0;
        for (const std::string& l : xkit::lines(proc.out())) n += parseTimingLine(l, &v);
        return n;
    }

private:
    double start_ = 0;
};

// No process and no private folder of the wrappers' is left (but the
// folder of a wrapper killed outright, which cannot clean up).
::testing::AssertionResult nothingLeft(const Seen& seen, bool killed = false) {
    if (!xkit::waitGone(seen.all(), kDeadline)) {
        std::string left;
        for (pid_t p : seen.all())
            if (xkit::alive(p)) left += " " + std::to_string(p) + " (" + xkit::commandName(p) + ")";
        return ::testing::AssertionFailure() << "still running:" << left;
    }
    for (const std::string& f : seen.folders)
        if (!killed && std::filesystem::exists(f))
            return ::testing::AssertionFailure() << "left: " << f;
    return ::testing::AssertionSuccess();
}

bool shotShowsScene(const std::string& path) {
    xkit::Image img;
    return xkit::loadPng(path, &img) && showsScene(img);
}

// ---- orrery_single alone -------------------------------------------------

struct SingleCase {
    const char* name;
    std::vector<std::string> args;
    size_t atLeastLines;
    double atLeastSeconds;
};

void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.name; }

class BatchSingle : public ::testing::TestWithParam<SingleCase> {};

TEST_P(BatchSingle, TurnsTheViewerSavesItsWindowAndEndsAtZero) {
    const SingleCase& c = GetParam();
    xkit::TempDir dir{"orrery-batch"};
    std::vector<std::string> args = c.args;
    args.insert(args.end(),
                {"--shot", dir.path() + "/shots", "--", viewerProgram(ORRERY_SINGLE, dir.path())});
    Watched run;
    ASSERT_TRUE(run.start(wrapper(args)));
    ASSERT_TRUE(run.watchToEnd("orrery_single", 3 * kDeadline)) << run.proc.err();
    EXPECT_EQ(run.proc.status(), 0) << run.proc.err();
    EXPECT_EQ(run.proc.err(), "") << "the wrapper or the viewer had something to say";
    size_t lines = 0;
    EXPECT_TRUE(wellFormedOutput(run.proc.out(), &lines));
    EXPECT_GE(lines, c.atLeastLines);
    EXPECT_GE(run.seconds, c.atLeastSeconds);
    EXPECT_EQ(run.seen.serving.size(), 1u);
    EXPECT_EQ(run.seen.programs.size(), 1u);
    EXPECT_TRUE(shotShowsScene(dir.path() + "/shots/orrery.png"));
    EXPECT_TRUE(nothingLeft(run.seen));
}

INSTANTIATE_TEST_SUITE_P(Runs, BatchSingle,
                         ::testing::Values(SingleCase{"Frames", {"--frames", "40"}, 40, 0},
                                           SingleCase{"Seconds", {"--seconds", "2"}, 2, 2}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- a job of three under the build's launcher ---------------------------
#if ORRERY_HAS_CLUSTER

constexpr size_t kRanks = 3;
constexpr long kFrames = 60;

struct JobCase {
    const char* name;
    bool rankZeroOnly;
};

void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

class BatchJob : public ::testing::TestWithParam<JobCase> {};

TEST_P(BatchJob, EveryRankOnItsOwnDisplayTurnsAndOnlyRankZerosPictureShowsTheScene) {
    const Launcher& l = builtLauncher();
    xkit::TempDir dir{"orrery-batch"};
    std::vector<std::string> args = {"--frames", std::to_string(kFrames), "--shot", dir.path()};
    if (GetParam().rankZeroOnly) args.push_back("--rank0-only");
    args.insert(args.end(), {"--", viewerProgram(ORRERY_CLUSTER, dir.path())});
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
        const bool turned = r == 0 || !GetParam().rankZeroOnly;
        EXPECT_GE(n[r], turned ? 2 * kFrames : 2) << "rank " << r << "'s lines";
        if (!turned) {
            EXPECT_LT(n[r], 2 * kFrames) << "rank " << r << " was set turning";
        }
        EXPECT_EQ(shotShowsScene(dir.path() + "/rank-" + std::to_string(r) + ".png"), r == 0)
            << "rank " << r << "'s picture";
    }
    EXPECT_TRUE(nothingLeft(job.seen));

    // The headless run's picture, joined as it joins them: the pane
    // captioned "rank 0", leftmost, is the one that shows the scene.
    std::vector<std::string> panes = {ORRERY_PANES, dir.path() + "/cluster.png"};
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
                         ::testing::Values(JobCase{"EveryRankPressed", false},
                                           JobCase{"RankZeroOnly", true}),
                         [](const auto& i) { return std::string(i.param.name); });
#endif

// ---- every way it can fail ------------------------------------------------

enum class Then { Nothing, Signal };

// Whether a run's X server is seen while it runs: never (nothing starts),
// surely (it stays up while the test waits), or it may be (up only for
// the moment before the run fails, which a look may miss).
enum class ServerSeen { Never, Maybe, Surely };

struct FailCase {
    const char* name;
    // "SINGLE" stands for orrery_single, "PLAIN" for a file that is no program.
    std::vector<std::string> args;
    Then then;
    int sig;                    // the signal sent once the program runs, for Then::Signal
    const char* runs;           // what its standard output shows once it runs
    int exitCode;               // the wrapper's, or -1 when it must end by `sig`
    const char* says;           // part of its message on standard error ("" for none)
    ServerSeen server;          // whether the watch sees its X server
    const char* passesOn = "";  // what its standard output must show at the end
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

constexpr char kTimed[] = "Time Taken: ";
constexpr char kTrap[] =
    "trap 'echo got TERM; exit 0' TERM; echo 1; echo 2; echo 3; while :; do sleep 0.1; done";

class BatchFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(BatchFails, SaysWhyEndsAsItShouldAndLeavesNothingRunning) {
    const FailCase& c = GetParam();
    // A file that is there but cannot be run: no one may execute it.
    xkit::TempDir dir{"orrery-batch"};
    const std::string plain = dir.path() + "/plain";
    std::ofstream(plain) << "not a program\n";
    chmod(plain.c_str(), 0644);
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(a == "SINGLE"  ? viewerProgram(ORRERY_SINGLE, dir.path())
                       : a == "PLAIN" ? plain
                                      : a);
    Watched run;
    ASSERT_TRUE(run.start(wrapper(args)));
    if (c.then == Then::Signal) {
        ASSERT_TRUE(run.watchUntil(
            [&] {
                return (xkit::lines(run.proc.out()).size() >= 3 &&
                        run.proc.out().find(c.runs) != std::string::npos) ||
                       run.proc.exited();
            },
            "orrery_single", kDeadline))
            << "it never ran: " << run.proc.err();
        ASSERT_FALSE(run.proc.exited()) << run.proc.err();
        run.proc.signal(c.sig);
    }
    // Far less than the window's deadline of the missing program's case:
    // what cannot run is known at once.
    ASSERT_TRUE(run.watchToEnd("orrery_single", kDeadline)) << run.proc.err();
    if (c.exitCode >= 0) {
        EXPECT_TRUE(WIFEXITED(run.proc.status()) && WEXITSTATUS(run.proc.status()) == c.exitCode)
            << "status " << run.proc.status() << "; " << run.proc.err();
    } else {
        EXPECT_TRUE(WIFSIGNALED(run.proc.status()) && WTERMSIG(run.proc.status()) == c.sig)
            << "status " << run.proc.status() << "; " << run.proc.err();
    }
    EXPECT_NE(run.proc.err().find(c.says), std::string::npos) << run.proc.err();
    EXPECT_NE(run.proc.out().find(c.passesOn), std::string::npos) << run.proc.out();
    const std::vector<std::string> said = xkit::lines(run.proc.err());
    for (size_t i = 0; i < said.size(); ++i) {
        const bool usageLine = c.exitCode == 2 && i + 1 == said.size();
        EXPECT_EQ(said[i].rfind(usageLine ? "usage: orrery_batch " : "orrery_batch: ", 0), 0u)
            << said[i];
    }
    if (c.then == Then::Nothing) {
        EXPECT_EQ(run.proc.out(), "");
    }
    if (c.server != ServerSeen::Maybe) {
        EXPECT_EQ(run.seen.servers.empty(), c.server == ServerSeen::Never);
    }
    EXPECT_TRUE(nothingLeft(run.seen, c.then == Then::Signal && c.sig == SIGKILL));
}

// clang-format off
const FailCase kFailures[] = {
    {"BadUsage", {"--frames"}, Then::Nothing, 0, "", 2, "--frames needs a value", ServerSeen::Never},
    {"NoServer", {"--server-arg", "-no-such-option", "--frames", "5", "--", "SINGLE"},
     Then::Nothing, 0, "", 1, "orrery_single: the X server ended before it named its display",
     ServerSeen::Maybe},
    {"NoWindow", {"--window-timeout", "2", "--frames", "5", "--", "/bin/sleep", "600"},
     Then::Nothing, 0, "", 1, "no window of /bin/sleep (pid ", ServerSeen::Surely},
    {"MissingProgram", {"--window-timeout", "600", "--frames", "5", "--", "orrery_no_such"},
     Then::Nothing, 0, "", 127, "cannot run orrery_no_such: No such file or directory", ServerSeen::Maybe},
    {"ProgramCannotRun", {"--window-timeout", "600", "--frames", "5", "--", "PLAIN"},
     Then::Nothing, 0, "", 126, "/plain: Permission denied", ServerSeen::Maybe},
    {"Sigterm", {"--seconds", "600", "--", "SINGLE"}, Then::Signal, SIGTERM, kTimed, -1, "", ServerSeen::Surely},
    {"Sigint", {"--seconds", "600", "--", "SINGLE"}, Then::Signal, SIGINT, kTimed, -1, "", ServerSeen::Surely},
    {"Sighup", {"--seconds", "600", "--", "SINGLE"}, Then::Signal, SIGHUP, kTimed, -1, "", ServerSeen::Surely},
    {"Sigkill", {"--seconds", "600", "--", "SINGLE"}, Then::Signal, SIGKILL, kTimed, -1, "", ServerSeen::Surely},
    // The signal reaches the program itself, which says so: it has no
    // window, and the wrapper is still waiting for one.
    {"SignalPassedOn", {"--window-timeout", "600", "--frames", "5", "--", "/bin/sh", "-c", kTrap},
     Then::Signal, SIGTERM, "3\n", -1, "", ServerSeen::Surely, "got TERM\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, BatchFails, ::testing::ValuesIn(kFailures),
                         [](const auto& i) { return std::string(i.param.name); });

// What a descriptor of a process leads to ("pipe:[123]", a path), or "".
std::string fdTarget(pid_t pid, int fd) {
    char target[512];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// Its server admits the wrapper and the program, which hold its cookie,
// and no other client of the machine. A descriptor the task inherited (a
// launcher's PMI socket, say) reaches the program, not the server.
TEST(BatchServer, AdmitsOnlyTheHoldersOfItsCookieAndHoldsNoneOfTheTasksDescriptors) {
    xkit::TempDir dir{"orrery-batch"};
    int task[2];
    ASSERT_EQ(pipe(task), 0);
    xkit::Spawn how;
    how.keep = task[1];
    Watched run;
    ASSERT_TRUE(run.proc.start(
        wrapper({"--seconds", "600", "--", viewerProgram(ORRERY_SINGLE, dir.path())}), how));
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
    close(task[0]);
    close(task[1]);

    const std::string cookie = xkit::environOf(viewer, "XAUTHORITY");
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
    EXPECT_TRUE(nothingLeft(run.seen));
}

}  // namespace
}  // namespace orrery
