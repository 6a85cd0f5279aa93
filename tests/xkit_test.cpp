// The kit's own promises that the other tests lean on: a handle that goes
// out of scope ends its process, everything below it and its X server, a
// reaped pid's group is signalled only while no one else has that number,
// and a process is quiet only once none of its threads has work.
// gtest before any X header: Xlib's macros (None, Bool) break its templates.
#include <gtest/gtest.h>
// clang-format off
#include "proc/process.h"
#include "proc/procfs.h"
#include "proc/tempdir.h"
#include "seam.h"
#include "xkit_drive.h"
#include "proc_drive.h"
#include <X11/Xproto.h>
// clang-format on

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr double kDeadline = 60.0;

// A shell that starts two sleepers, one in its own session (as launchers
// put their helpers), prints their pids and stays.
pid_t startFamily(proc::Process* p, pid_t* inGroup, pid_t* ownSession) {
    EXPECT_TRUE(p->start(
        {"/bin/sh", "-c", "sleep 600 & echo $!; setsid sleep 600 & echo $!; exec sleep 600"}));
    EXPECT_TRUE(proc::waitUntil([p] { return proc::lines(p->out()).size() >= 2; }, kDeadline));
    const auto l = proc::lines(p->out());
    *inGroup = l.size() > 0 ? std::stoi(l[0]) : -1;
    *ownSession = l.size() > 1 ? std::stoi(l[1]) : -1;
    // The shell prints the pid before its child has left the group: the
    // family is whole once that child leads a session and runs sleep.
    const pid_t own = *ownSession;
    EXPECT_TRUE(proc::waitUntil(
        [own] {
            const proc::ProcInfo i = proc::readProc(own);
            return i.sid == own && i.comm == "sleep";
        },
        kDeadline));
    return p->pid();
}

TEST(Handles, AProcEndsWithItsHandleAndTakesItsFamilyAlong) {
    pid_t leader = -1, inGroup = -1, ownSession = -1;
    {
        proc::Process p;
        startFamily(&p, &inGroup, &ownSession);
        leader = p.pid();
        ASSERT_TRUE(proc::alive(leader) && proc::alive(inGroup) && proc::alive(ownSession));
    }
    EXPECT_TRUE(xkit::waitGone({leader, inGroup, ownSession}, kDeadline));
}

TEST(Handles, AMovedProcIsOwnedByItsNewHandleAlone) {
    pid_t leader = -1, inGroup = -1, ownSession = -1;
    proc::Process outer;
    {
        proc::Process p;
        startFamily(&p, &inGroup, &ownSession);
        leader = p.pid();
        outer = std::move(p);
        EXPECT_EQ(p.pid(), -1);
    }
    EXPECT_TRUE(proc::alive(leader)) << "the moved-from handle stopped it";
    EXPECT_EQ(outer.pid(), leader);
    outer = proc::Process{};  // assigning over a live process stops it
    EXPECT_TRUE(xkit::waitGone({leader, inGroup, ownSession}, kDeadline));
}

// Whether anything still claims a display number: a socket file, or a lock
// file whose process runs (X servers take over a lock that names a process
// that has gone). A claim with no server behind it keeps every other
// user's servers off that number.
bool claimed(const std::string& name) {
    const pid_t holder = xkit::lockHolder(name);
    return (access(xkit::lockPath(name).c_str(), F_OK) == 0 &&
            (holder <= 0 || proc::alive(holder))) ||
           access(xkit::socketPath(name).c_str(), F_OK) == 0;
}

// How a server ends: its handle goes; it is killed outright, then its
// handle stops it; the process that started it is killed.
enum class ServerEnd { Handle, Killed, StarterKilled };

class ServerEnds : public ::testing::TestWithParam<ServerEnd> {};

TEST_P(ServerEnds, TheServerGoesAndLeavesNoClaimOnItsNumber) {
    std::string name;
    pid_t server = -1;
    switch (GetParam()) {
        case ServerEnd::Handle: {
            xkit::Server s;
            ASSERT_TRUE(s.start(320, 240));
            name = s.name();
            server = s.process().pid();
            Display* d = xkit::connect(name);
            ASSERT_NE(d, nullptr);
            XCloseDisplay(d);
            break;
        }
        case ServerEnd::Killed: {
            xkit::Server s;
            ASSERT_TRUE(s.start(320, 240));
            name = s.name();
            server = s.process().pid();
            s.process().signal(SIGKILL);
            ASSERT_TRUE(xkit::waitGone({server}, kDeadline));
            EXPECT_TRUE(claimed(name)) << "a killed server cleans up after all";
            s.stop();
            break;
        }
        case ServerEnd::StarterKilled: {
            int fd[2];
            ASSERT_EQ(pipe(fd), 0);
            const pid_t starter = fork();
            ASSERT_GE(starter, 0);
            if (starter == 0) {
                close(fd[0]);
                xkit::Server s;
                const std::string said =
                    s.start(320, 240) ? s.name() + " " + std::to_string(s.process().pid()) : "";
                if (write(fd[1], said.c_str(), said.size() + 1) < 0) _exit(1);
                pause();
                _exit(0);
            }
            close(fd[1]);
            char said[64] = {};
            for (size_t got = 0; got < sizeof said - 1;) {
                const ssize_t n = read(fd[0], said + got, sizeof said - 1 - got);
                if (n <= 0 || said[got + static_cast<size_t>(n) - 1] == '\0') break;
                got += static_cast<size_t>(n);
            }
            close(fd[0]);
            kill(starter, SIGKILL);
            waitpid(starter, nullptr, 0);
            const std::string words(said);
            ASSERT_NE(words.find(' '), std::string::npos) << "the starter had no server";
            name = words.substr(0, words.find(' '));
            server = std::atoi(words.c_str() + words.find(' ') + 1);
            break;
        }
    }
    EXPECT_TRUE(xkit::waitGone({server}, kDeadline));
    EXPECT_TRUE(proc::waitUntil([&] { return !claimed(name); }, kDeadline)) << name;
    // The lock file of a server whose starter was killed outright, which
    // no X server honours now: removed by the test, which knows its pid.
    xkit::removeLock(name, server);
    EXPECT_NE(access(xkit::lockPath(name).c_str(), F_OK), 0) << "the lock did not name the server";
}

std::string endName(const ::testing::TestParamInfo<ServerEnd>& p) {
    switch (p.param) {
        case ServerEnd::Handle:
            return "Handle";
        case ServerEnd::Killed:
            return "Killed";
        case ServerEnd::StarterKilled:
            return "StarterKilled";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(Ways, ServerEnds,
                         ::testing::Values(ServerEnd::Handle, ServerEnd::Killed,
                                           ServerEnd::StarterKilled),
                         endName);

// A killed server's number that another server has taken since is that
// server's: stopping the dead one's handle leaves the new claim alone.
TEST(ServerEnds, ANumberTakenOverSinceIsLeftToItsNewServer) {
    xkit::Server dead, now;
    ASSERT_TRUE(dead.start(320, 240));
    const pid_t pid = dead.process().pid();
    dead.process().signal(SIGKILL);
    ASSERT_TRUE(xkit::waitGone({pid}, kDeadline));
    seam::tryDisplayNext(std::atoi(dead.name().c_str() + 1));
    ASSERT_TRUE(now.start(320, 240)) << now.why();
    ASSERT_EQ(now.name(), dead.name()) << "the dead server's number was not taken over";
    dead.stop();
    Display* d = xkit::connect(now.name());
    EXPECT_NE(d, nullptr) << "the new server's socket went with the dead one's handle";
    if (d != nullptr) XCloseDisplay(d);
    EXPECT_TRUE(claimed(now.name()));
}

// A window manager puts each client's window inside a frame of its own,
// which may carry the client's title too: the kit finds the client there,
// once it is shown, as well as at the root, the topmost first, whichever
// way they are stacked, and by the process that made them; once a manager
// runs, only the windows it manages.
// A picture is saved whole or not at all, and never over a file, a FIFO or
// a link that another user (a second uid, whose files root makes) put in a
// shared sticky folder: what they planted, and what their link leads to,
// stay as they were.
TEST(Pictures, ANeighboursFileFifoOrLinkInASharedFolderIsNeverWritten) {
    proc::TempDir dir{proc::markedPrefix("orrery-png")};
    const std::string shared = dir.path() + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    xkit::Image img;
    img.width = img.height = 2;
    img.px.assign(4, xkit::Rgb{0, 0, 255});
    std::string why;
    ASSERT_TRUE(xkit::savePng(img, shared + "/mine.png", &why)) << why;
    xkit::Image back;
    ASSERT_TRUE(xkit::loadPng(shared + "/mine.png", &back));
    EXPECT_EQ(back.px, img.px);
    if (geteuid() != 0) GTEST_SKIP() << "another user's files in a shared folder need root to make";
    // Their file, their FIFO, and their link to a file of the user's.
    const std::string theirs = shared + "/rank-0.png", fifo = shared + "/rank-1.png",
                      link = shared + "/rank-2.png", victim = dir.path() + "/victim.png";
    { std::ofstream(theirs) << "theirs\n"; }
    { std::ofstream(victim) << "the user's\n"; }
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    const std::pair<std::string, const char*> planted[] = {
        {theirs, "it is a file of another user's (uid 4242) in the shared folder"},
        {fifo, "it is a FIFO of another user's (uid 4242) in the shared folder"},
        {link, "it is a symbolic link of another user's (uid 4242) in the shared folder"},
    };
    for (const auto& [path, said] : planted) {
        SCOPED_TRACE(path);
        ASSERT_EQ(lchown(path.c_str(), 4242, 4242), 0);
        EXPECT_FALSE(xkit::savePng(img, path, &why));
        EXPECT_NE(why.find(said), std::string::npos) << why;
    }
    auto read = [](const std::string& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(theirs), "theirs\n");
    EXPECT_EQ(read(victim), "the user's\n");
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(shared)) ++files;
    EXPECT_EQ(files, 4u) << "a temporary file was left";
}

TEST(Windows, InsideAFrameOrNotAreFoundTopmostFirst) {
    xkit::Server s;
    ASSERT_TRUE(s.start(640, 480));
    Display* wm = xkit::connect(s.name());
    Display* app = xkit::connect(s.name());
    ASSERT_TRUE(wm != nullptr && app != nullptr);
    const Window root = DefaultRootWindow(app);
    const Window bare = XCreateSimpleWindow(app, root, 0, 0, 50, 50, 0, 0, 0);
    const Window framed = XCreateSimpleWindow(app, root, 0, 0, 50, 50, 0, 0, 0);
    for (const Window w : {bare, framed}) XStoreName(app, w, "client");
    XSync(app, False);
    const Window frame = XCreateSimpleWindow(wm, root, 100, 100, 60, 80, 0, 0, 0);
    XStoreName(wm, frame, "client");
    XReparentWindow(wm, framed, frame, 5, 20);
    XMapWindow(wm, frame);
    XSync(wm, False);
    EXPECT_TRUE(xkit::findWindows(wm, "client").empty()) << "a frame whose client is not shown";
    XMapWindow(app, framed);
    XMapWindow(app, bare);
    XSync(app, False);
    for (const Window top : {framed, bare, framed}) {
        XRaiseWindow(wm, top == bare ? bare : frame);
        XSync(wm, False);
        const std::vector<Window> found = xkit::findWindows(wm, "client");
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0], top);
        EXPECT_EQ(xkit::windowOf(wm, getpid()), top);
        EXPECT_EQ(xkit::topmostOf(wm, {bare, framed}), top);
    }
    // Once a window manager owns the screen, a window counts once it
    // manages it (WM_STATE), and never its frame, titled or not.
    const Window owner = XCreateSimpleWindow(wm, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(wm, XInternAtom(wm, "WM_S0", False), owner, CurrentTime);
    XSync(wm, False);
    EXPECT_TRUE(xkit::findWindows(wm, "client").empty()) << "nothing managed yet";
    const Atom state = XInternAtom(wm, "WM_STATE", False);
    const long normal[2] = {1, 0};  // NormalState, no icon
    XChangeProperty(wm, framed, state, state, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(normal), 2);
    XSync(wm, False);
    EXPECT_EQ(xkit::findWindows(wm, "client"), std::vector<Window>{framed});
    const xkit::Geometry g = xkit::geometry(wm, framed);
    EXPECT_EQ(g.x, 105);
    EXPECT_EQ(g.y, 120);
    XCloseDisplay(app);
    XCloseDisplay(wm);
}

// The kit's servers keep off :0 to :9, a person's own numbers, and a number
// another server holds is passed over for the next, as the server says.
TEST(Servers, KeepOffTheFirstTenNumbersAndPassOverATakenOne) {
    xkit::Server a, b;
    ASSERT_TRUE(a.start(320, 240));
    const int first = std::atoi(a.name().c_str() + 1);
    EXPECT_GE(first, 10) << a.name();
    seam::tryDisplayNext(first);
    ASSERT_TRUE(b.start(320, 240)) << b.why();
    EXPECT_NE(b.name(), a.name());
    EXPECT_GE(std::atoi(b.name().c_str() + 1), 10) << b.name();
    for (const xkit::Server* s : {&a, &b}) {
        Display* d = xkit::connect(s->name());
        EXPECT_NE(d, nullptr) << s->name();
        if (d != nullptr) XCloseDisplay(d);
    }
}

// Each server's number is locked as X servers lock theirs, with the lock
// file naming the server, so that a tool that picks a free number by the
// lock files (xvfb-run -a) passes over it; the lock goes with the server.
TEST(Servers, LockTheirNumberAsXServersDoSoThatXvfbRunPassesOverIt) {
    std::string name;
    {
        xkit::Server s;
        ASSERT_TRUE(s.start(320, 240)) << s.why();
        name = s.name();
        EXPECT_EQ(xkit::lockHolder(name), s.process().pid()) << xkit::lockPath(name);
        struct stat st {};
        ASSERT_EQ(stat(xkit::lockPath(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        // xvfb-run ends before its server has, which removes its lock as it
        // ends: the shell waits for that, a minute at most, so that the
        // server is not killed outright with the shell's process group, and
        // says when it saw the lock go. Once gone, the number is free, and
        // another suite's server may lock it at once: what counts is that it
        // went.
        const xkit::Finished run = xkit::runToEnd(
            {"/bin/sh", "-c",
             "d=$(xvfb-run -a -n \"$0\" sh -c 'echo \"$DISPLAY\"') || exit; echo \"$d\"; i=0; "
             "while [ -e \"/tmp/.X${d#:}-lock\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); "
             "done; [ -e \"/tmp/.X${d#:}-lock\" ] || echo gone",
             name.substr(1)},
            {}, 2 * kDeadline);
        EXPECT_EQ(run.exitCode(), 0) << run.err;
        ASSERT_FALSE(run.out.empty()) << run.err;
        const std::string theirs = run.out.substr(0, run.out.find('\n'));
        EXPECT_NE(theirs, name) << "xvfb-run took the locked number";
        EXPECT_EQ(run.out, theirs + "\ngone\n")
            << "xvfb-run's server on " << theirs << " did not end";
    }
    EXPECT_NE(access(xkit::lockPath(name).c_str(), F_OK), 0) << "the lock outlived its server";
}

// Kept errors carry what the benchmark tells expected ones by: the code, the
// request and the window, which is then known to be gone.
TEST(XErrors, KeptWithTheirRequestAndTheWindowTheyNamed) {
    xkit::Server s;
    ASSERT_TRUE(s.start(320, 240));
    Display* d = xkit::connect(s.name());
    ASSERT_NE(d, nullptr);
    xkit::keepXErrors(true);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XSync(d, False);
    EXPECT_TRUE(xkit::topLevelExists(d, w));
    XDestroyWindow(d, w);
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);  // a window that is gone
    XSync(d, False);
    const std::vector<xkit::XError> errors = xkit::takeXErrors();
    xkit::keepXErrors(false);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, BadWindow);
    EXPECT_EQ(errors[0].request, X_GetWindowAttributes);
    EXPECT_EQ(errors[0].resource, w);
    EXPECT_FALSE(xkit::topLevelExists(d, w));
    EXPECT_TRUE(xkit::takeXErrors().empty()) << "taken once";
    XCloseDisplay(d);
}

// This process's open descriptors.
size_t openDescriptors() {
    size_t n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return 0;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

TEST(Spawn, AProgramThatCannotRunFailsAtOnceAndLeaksNothing) {
    const std::vector<std::string> cases[] = {
        {"/nonexistent/program"},
        {"MPIRUN_OPENMPI-NOTFOUND"},  // not a path: what find_program leaves when it fails
        {"/etc/hostname"},            // not executable
        {""},
    };
    const size_t before = openDescriptors();
    for (const auto& argv : cases) {
        proc::Process p;
        EXPECT_FALSE(p.start(argv)) << argv[0];
        EXPECT_EQ(p.pid(), -1) << argv[0];
    }
    EXPECT_EQ(openDescriptors(), before);
}

// Each step of a start failing in turn, as the system makes it fail (out of
// descriptors, out of processes, an exec refused, a server that ends before
// it names its display): the start says so, and nothing is left open or
// running.
TEST(Spawn, EachStepThatFailsLeavesNoDescriptorAndNoProcess) {
    using Step = seam::Step;
    const Step steps[] = {Step::Pipe, Step::Fork, Step::Exec, Step::ServerStart};
    const size_t before = openDescriptors();
    // What a failed start left below it comes back to this process, and is
    // seen here, however it was left.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (const Step step : steps) {
        const std::vector<pid_t> childrenBefore = proc::descendants(getpid(), "");
        seam::failNext(step);
        if (step == Step::ServerStart) {
            xkit::Server s;
            EXPECT_FALSE(s.start(320, 240)) << static_cast<int>(step);
            EXPECT_EQ(s.name(), "");
        } else {
            proc::Process p;
            EXPECT_FALSE(p.start({"/bin/true"})) << static_cast<int>(step);
            EXPECT_EQ(p.pid(), -1);
        }
        EXPECT_EQ(openDescriptors(), before) << "after step " << static_cast<int>(step);
        EXPECT_TRUE(proc::waitUntil(
            [&] { return proc::descendants(getpid(), "") == childrenBefore; }, kDeadline))
            << "a child is left after step " << static_cast<int>(step);
    }
    // The seam's failures are one-off: the next start works.
    proc::Process p;
    EXPECT_TRUE(p.start({"/bin/true"}));
}

TEST(SignalProc, AfterTheReapTheGroupIsSignalledOnlyWhileItsNumberIsFree) {
    // The leader ends at once and is reaped; its sleeper lives on in the
    // group, whose number is free: the group is signalled.
    proc::Process p;
    ASSERT_TRUE(p.start({"/bin/sh", "-c", "sleep 600 & echo $!"}));
    ASSERT_TRUE(p.wait(kDeadline));
    const pid_t sleeper = std::stoi(proc::lines(p.out()).at(0));
    ASSERT_TRUE(proc::alive(sleeper));
    p.signalGroup(SIGKILL);
    EXPECT_TRUE(xkit::waitGone({sleeper}, kDeadline));

    // A reaped handle whose number has come round to another live process:
    // that process, and its group, are left alone.
    proc::Process other;
    ASSERT_TRUE(other.start({"/bin/sleep", "600"}));
    seam::signalReapedGroup(other.pid(), SIGKILL);
    // A killed process would be reaped within this second.
    EXPECT_FALSE(other.wait(1.0)) << "a reused number's group was signalled";
}

// A forked child that does one thing for good: its work (spinning) or a
// sleep, in its main thread or in a second one that the main thread waits
// for. It tells when it is under way, and is killed and reaped on every path.
struct QuietCase {
    const char* name;
    bool inThread;  // the work is a second thread's, which main joins
    bool spins;
    bool quiet;
};

class Child {
public:
    explicit Child(const QuietCase& c) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            const auto work = [&] {
                if (write(ready[1], "x", 1) != 1) _exit(1);
                if (c.spins)
                    for (std::atomic<unsigned> n{0};; ++n) {
                    }
                for (;;) pause();
            };
            if (c.inThread) std::thread(work).join();
            work();
        }
        close(ready[1]);
        char x = 0;
        if (pid_ > 0 && read(ready[0], &x, 1) != 1) pid_ = -1;
        close(ready[0]);
    }
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

TEST(Quiet, OnlyOnceNoThreadHasWork) {
    const QuietCase cases[] = {
        {"sleeps", false, false, true},
        {"spins", false, true, false},
        {"waits for a thread that sleeps", true, false, true},
        // A renderer's workers drawing while its main thread waits for them.
        {"waits for a thread that works", true, true, false},
    };
    for (const QuietCase& c : cases) {
        Child child(c);
        ASSERT_GT(child.pid(), 0) << c.name;
        const pid_t pid = child.pid();
        if (c.quiet) {
            EXPECT_TRUE(proc::waitUntil([pid] { return proc::isQuiet(pid); }, kDeadline)) << c.name;
            EXPECT_TRUE(xkit::waitQuiet(nullptr, {pid}, kDeadline)) << c.name;
        } else {
            // Under way, the spinning thread is running or runnable at every
            // look, however loaded the machine.
            for (int look = 0; look < 20; ++look)
                EXPECT_FALSE(proc::isQuiet(pid)) << c.name << ", look " << look;
            EXPECT_FALSE(xkit::waitQuiet(nullptr, {pid}, 0.2)) << c.name;
        }
        EXPECT_GE(proc::wakeUps(pid), 0) << c.name;
    }
}

// A marked folder that a process killed outright left goes with the next
// one of its prefix; one whose process lives stays.
TEST(Handles, AKilledOwnersFolderGoesWithTheNextOfItsKind) {
    const std::string prefix = "xkit-owned-" + std::to_string(getpid());
    int path[2];
    ASSERT_EQ(pipe(path), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(path[0]);
        proc::TempDir dir{proc::markedPrefix(prefix)};
        const std::string p = dir.path() + "\n";
        if (write(path[1], p.data(), p.size()) != static_cast<ssize_t>(p.size())) _exit(1);
        for (;;) pause();
    }
    close(path[1]);
    std::string left;
    for (char c = 0; read(path[0], &c, 1) == 1 && c != '\n';) left += c;
    close(path[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_FALSE(left.empty());
    struct stat st {};
    ASSERT_EQ(stat(left.c_str(), &st), 0) << left;

    proc::TempDir mine{proc::markedPrefix(prefix)};
    ASSERT_FALSE(mine.path().empty());
    EXPECT_NE(stat(left.c_str(), &st), 0) << left << " was left";
    proc::TempDir second{proc::markedPrefix(prefix)};
    EXPECT_EQ(stat(mine.path().c_str(), &st), 0) << "a live owner's folder went";
}

}  // namespace
