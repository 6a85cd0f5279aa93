// Bad conditions, on real X servers: no display, a display that dies, floods
// of input and of resizes, many ranks. The programs check no results of
// their own; these tests show that they and their libraries still end
// cleanly and lose no line.
// gtest before any X header: Xlib's macros (None, Bool) break its templates.
#include <gtest/gtest.h>
// clang-format off
#include "built.h"
#include "cluster_job.h"
#include "proc/process.h"
#include "proc/procfs.h"
#include "scene.h"
#include "support.h"
#include "viewer_session.h"
// clang-format on

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

namespace orrery {
namespace {

struct NoDisplay {
    const char* name;
    bool cluster;
    const char* display;  // "" leaves DISPLAY unset
};

void PrintTo(const NoDisplay& p, std::ostream* os) { *os << p.name; }

// How a job fails can depend on a race in its launcher: with ranks that
// simply exit(1), some MPIs' launchers reported a job that ended 0 in a
// quarter of the runs or more. Forty runs let such a fault through with a
// chance of 0.75^40, about 1 in 100,000.
constexpr int kClusterRuns = 40;

class WithoutADisplay : public ::testing::TestWithParam<NoDisplay> {};

TEST_P(WithoutADisplay, TheProgramSaysSoAndEndsNonZero) {
    const NoDisplay& p = GetParam();
    // :987 lies above the numbers the kit's servers take; a socket file
    // that a killed server left there answers no one.
    if (*p.display != '\0') {
        Display* d = xkit::connect(p.display);
        if (d != nullptr) XCloseDisplay(d);
        ASSERT_EQ(d, nullptr) << "a server runs on " << p.display;
    }
    const Launcher& l = builtLauncher();
    const std::vector<std::string> argv =
        p.cluster ? jobArgv(l, 2, {{built::kCluster}}) : std::vector<std::string>{built::kSingle};
    std::vector<std::string> env = p.cluster ? l.env : std::vector<std::string>{};
    env.push_back(std::string("DISPLAY=") + p.display);
    const int runs = p.cluster ? kClusterRuns : 1;
    for (int run = 1; run <= runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " of " + std::to_string(runs));
        proc::Process proc;
        std::vector<std::string> marked = env;
        if (p.cluster) marked.push_back(markNewJob());
        ASSERT_TRUE(proc.start(argv, marked));
        ASSERT_TRUE(proc.wait(kDeadline)) << "it hangs; what runs below it:" << [&] {
            std::string ps;
            for (const pid_t pid : proc::descendants(proc.pid(), ""))
                ps += " " + proc::commandName(pid) + "(" + std::to_string(pid) + ")";
            return ps + "; stdout: " + proc.out() + "; stderr: " + proc.err();
        }();
        proc.stop();
        ASSERT_TRUE(WIFEXITED(proc.status())) << "ended by signal " << WTERMSIG(proc.status());
        ASSERT_EQ(WEXITSTATUS(proc.status()), 1) << proc.err();
        ASSERT_NE(proc.err().find("failed to open display"), std::string::npos)
            << "stderr: " << proc.err() << " stdout: " << proc.out();
        ASSERT_EQ(proc.out().find("Time Taken"), std::string::npos);
    }
}

const NoDisplay kNoDisplay[] = {
    {"SingleUnset", false, ""},
    {"SingleNoServer", false, ":987"},
#if ORRERY_HAS_CLUSTER
    {"ClusterUnset", true, ""},
    {"ClusterNoServer", true, ":987"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Cases, WithoutADisplay, ::testing::ValuesIn(kNoDisplay),
                         [](const auto& i) { return std::string(i.param.name); });

// The harness's own guard against a launcher's helper that outlived its
// job: processes marked by a test process that has ended are ended before
// the next job starts; those of this one are left alone.
TEST(StaleJobs, WhatAnEndedTestLeftIsEndedBeforeTheNextJob) {
    proc::Process stale, own;
    ASSERT_TRUE(stale.start({"/bin/sleep", "600"}, {"ORRERY_TEST_JOB=999999999.1"}));
    ASSERT_TRUE(own.start({"/bin/sleep", "600"}, {markNewJob()}));
    markNewJob();
    EXPECT_TRUE(stale.wait(kDeadline)) << "a stale job's process was left running";
    EXPECT_FALSE(own.exited()) << "this test's own job was ended";
}

class DisplayLost : public ::testing::TestWithParam<bool> {};

TEST_P(DisplayLost, TheSingleViewerEndsPromptlyNonZero) {
    ViewerSession s;
    ASSERT_TRUE(s.open({built::kSingle}));
    if (GetParam()) {
        xkit::button(s.dpy, s.win, 1, true);
        ASSERT_TRUE(s.waitLines(100));
    }
    // The test's own connection goes first: Xlib ends a client whose server
    // vanishes, and that is to be seen in the viewer, not here.
    XCloseDisplay(s.dpy);
    s.dpy = nullptr;
    s.x.server().process().signal(SIGKILL);
    EXPECT_TRUE(s.proc.wait(10)) << "still running 10 s after its display died";
    EXPECT_TRUE(WIFEXITED(s.proc.status())) << "ended by signal " << WTERMSIG(s.proc.status());
    EXPECT_EQ(WEXITSTATUS(s.proc.status()), 1) << "Xlib's fatal I/O error ends it with 1";
    EXPECT_TRUE(wellFormedOutput(s.proc.out()));
}

INSTANTIATE_TEST_SUITE_P(Mode, DisplayLost, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "Turning" : "AtRest"; });

#if ORRERY_HAS_CLUSTER
TEST(DisplayLostUnderMpi, EveryRankEnds) {
    ClusterJob c;
    ASSERT_TRUE(c.open(3, Displays::Shared));
    xkit::button(c.rank(0).on, c.rank(0).win, 1, true);
    for (Display* d : c.dpys) XCloseDisplay(d);
    c.dpys.clear();
    c.servers[0].server().process().signal(SIGKILL);
    EXPECT_TRUE(c.job.wait(10)) << "the job still runs 10 s after its display died";
    EXPECT_NE(c.job.status(), 0);
    EXPECT_TRUE(c.lineage().gone(10)) << "left of the job:" << c.lineage().left();
    EXPECT_EQ(c.cutLines(), "") << "a timing line was cut";
}
#endif

#if ORRERY_HAS_CLUSTER
// A display number below 10 claimed as an X server claims one (its lock
// file, holding this process's pid, and its abstract socket), with no
// server behind it: every connection is taken and closed at once, and
// counted. Compositors' Xwayland servers take numbers from :0 up, those of
// other tests and suites among them, and a login node's remote desktops
// may hold all ten for hours: it tries each once, and a test that finds
// them all taken says so at once rather than waiting on other users.
class UnservedDisplay {
public:
    UnservedDisplay() {
        for (int n = 0; n < 10 && fd_ < 0; ++n) claim(n);
        if (fd_ >= 0) serving_ = std::thread([this] { serve(); });
    }
    UnservedDisplay(const UnservedDisplay&) = delete;
    UnservedDisplay& operator=(const UnservedDisplay&) = delete;
    ~UnservedDisplay() {
        stop_ = true;
        if (serving_.joinable()) serving_.join();
        if (fd_ >= 0) ::close(fd_);
        if (!lock_.empty()) unlink(lock_.c_str());
    }

    bool claimed() const { return fd_ >= 0; }
    std::string name() const { return ":" + std::to_string(number_); }
    int connections() const { return connections_; }

private:
    void claim(int n) {
        const std::string lock = xkit::lockPath(":" + std::to_string(n));
        const int l = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (l < 0) return;
        char pid[16];
        const int len = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
        const bool written = write(l, pid, static_cast<size_t>(len)) == len;
        ::close(l);
        // Xlib tries the abstract name first.
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (!written || s < 0 || !bindAbstract(s, xkit::socketPath(":" + std::to_string(n))) ||
            listen(s, 16) != 0) {
            if (s >= 0) ::close(s);
            unlink(lock.c_str());
            return;
        }
        fd_ = s;
        lock_ = lock;
        number_ = n;
    }

    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // Only this test's own processes count: the abstract name is
            // shared with every system on the machine, and another suite's
            // process (in a chroot beside this one, say) may look too.
            ucred peer{};
            socklen_t size = sizeof peer;
            if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && ours(peer.pid))
                ++connections_;
            ::close(c);
        }
    }

    // Below this test process.
    static bool ours(pid_t pid) {
        for (int hops = 0; pid > 1 && hops < 64; ++hops, pid = proc::parentOf(pid))
            if (pid == getpid()) return true;
        return false;
    }

    int fd_ = -1;
    int number_ = -1;
    std::string lock_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread serving_;
};

// MPI's start looks for GPUs on every display from :0 to :9, and a display
// that went away meanwhile ended the rank, or Open MPI's launcher, that had
// it open. As a user starts them, the ranks keep off by themselves; under
// the tests, the launcher too.
class OtherDisplays : public ::testing::TestWithParam<bool> {};

TEST_P(OtherDisplays, AJobsStartOpensNoDisplayButItsOwn) {
    const bool asAUser = GetParam();
    UnservedDisplay other;
    if (!other.claimed())
        ORRERY_SKIP(
            "every display from :0 to :9 is taken by other servers here (remote desktops, "
            "other suites' compositors): none is free to watch");
    Job wanted;
    wanted.ranks = 2;
    if (asAUser)
        wanted.wrap = [](int) {
            return std::vector<std::string>{"/usr/bin/env", "-u", "HWLOC_COMPONENTS"};
        };
    ClusterJob c;
    ASSERT_TRUE(c.open(wanted));
    EXPECT_EQ(other.connections(), 0) << "the job's start opened " << other.name();
}

INSTANTIATE_TEST_SUITE_P(Ranks, OtherDisplays, ::testing::Values(true, false), [](const auto& i) {
    return i.param ? "AsAUserStartsThem" : "UnderTheTests";
});
#endif

class Flood : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(s.open({built::kSingle}, {"MESA_DEBUG=1"}));
        first = xkit::grab(s.dpy, s.win);
    }

    // Holds the angle at 0 with a middle press; the redraws go on, and the
    // picture is the first frame again.
    void expectHeldAtZero() {
        xkit::button(s.dpy, s.win, 2, true);
        xkit::button(s.dpy, s.win, 2, false);
        EXPECT_TRUE(s.heldAtZero(first));
    }

    ViewerSession s;
    xkit::Image first;
};

TEST_F(Flood, TenThousandRandomKeysAndButtons) {
    const unsigned long special[] = {
        XK_Left, XK_Right,  XK_Up,     XK_Down,    XK_F1,     XK_F5,  XK_F12,    XK_Home,
        XK_End,  XK_Insert, XK_Delete, XK_Page_Up, XK_Escape, XK_Tab, XK_Return, XK_BackSpace};
    const std::string ordinary = "fbrFBRxyzq0123456789 ,./;'[]-=";
    std::mt19937 rng(20261222);
    xkit::aim(s.dpy, s.win);
    const int events = 10000;
    for (int i = 0; i < events; ++i) {
        const unsigned pick = rng() % 3;
        if (pick == 2) {
            const unsigned int b = 1 + rng() % 7;  // every button, the wheel's too
            XTestFakeButtonEvent(s.dpy, b, True, CurrentTime);
            XTestFakeButtonEvent(s.dpy, b, False, CurrentTime);
        } else {
            const KeySym sym = pick == 0 ? static_cast<KeySym>(ordinary[rng() % ordinary.size()])
                                         : special[rng() % (sizeof special / sizeof *special)];
            const KeyCode code = XKeysymToKeycode(s.dpy, sym);
            ASSERT_NE(code, 0) << "keysym 0x" << std::hex << sym;
            XTestFakeKeyEvent(s.dpy, code, True, CurrentTime);
            XTestFakeKeyEvent(s.dpy, code, False, CurrentTime);
        }
        if (i % 200 == 0) {
            XFlush(s.dpy);
            proc::pump(0);  // keep its pipe drained
        }
    }
    XSync(s.dpy, False);
    expectHeldAtZero();
    EXPECT_FALSE(s.proc.exited());
    EXPECT_TRUE(wellFormedOutput(s.proc.out()));
    RecordProperty("events", events);
}

TEST_F(Flood, AThousandResizes) {
    std::mt19937 rng(7);
    const int resizes = 1000;
    for (int i = 0; i < resizes; ++i) {
        int w = 1 + static_cast<int>(rng() % 1500), h = 1 + static_cast<int>(rng() % 1100);
        if (i == 10) w = h = 1;
        if (i == 20) w = 100, h = 3;
        XResizeWindow(s.dpy, s.win, static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (i % 50 == 0) {
            XFlush(s.dpy);
            proc::pump(0);
        }
    }
    xkit::resizeWindow(s.dpy, s.win, kWindowSize.width, kWindowSize.height);
    // The storm's redraws may still be coming: the first frame again once
    // the last of them is in.
    EXPECT_TRUE(proc::waitUntil(
        [&] { return s.settle() && xkit::grab(s.dpy, s.win).px == first.px; }, kDeadline))
        << "back at its first size, the picture is not the first frame";
    EXPECT_FALSE(s.proc.exited());
    EXPECT_TRUE(wellFormedOutput(s.proc.out()));
    // With MESA_DEBUG set, Mesa reports every GL error on standard error.
    EXPECT_EQ(s.proc.err(), "");
    expectHeldAtZero();
}

}  // namespace
}  // namespace orrery
