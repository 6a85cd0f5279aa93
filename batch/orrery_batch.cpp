// orrery_batch: runs the viewer unattended, once per task of a batch job,
// in front of the program a launcher would have started:
//
//   srun --mpi=pmi2 -n 8 orrery_batch --frames 500 -- orrery_cluster > timing.txt
//   mpiexec -n 8 orrery_batch --seconds 10 -- orrery_cluster
//   orrery_batch --frames 200 --shot out -- orrery_single
//
// For its task it starts a private X server (Xvfb, on a display number from
// :10 up that the server confirms, open only to the holders of a fresh
// cookie), starts the
// program there with the task's environment and descriptors, waits for the
// program's own window, presses the left button in it so that it turns and
// redraws continuously, and once the run is over (--seconds of turning, or
// --frames redraws) saves a screenshot on request (--shot), closes the
// window as a window manager does, waits for the program, stops the server
// and ends as the program ended. With --rank0-only only rank 0 is pressed;
// the other ranks close once their first redraw is in.
//
// The program's standard output and error pass through whole, line by
// line; this wrapper writes nothing on standard output, and its own
// messages go to standard error, one line each, "orrery_batch: ...".
//
// Exit status: the program's (128 + N when it was killed by signal N); 1
// when the X server, the window or the screenshot failed; 2 on bad usage;
// 126 or 127 when the program cannot be run or is not found. On SIGTERM,
// SIGINT or SIGHUP the signal is passed to the program, everything is
// stopped, and the wrapper ends by that same signal.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cookie.h"
#include "options.h"
#include "relay.h"
#include "task.h"
#include "xkit.h"

namespace {

// How long the program has to end once it was passed a signal.
constexpr double kEndGrace = 10;
constexpr double kForever = 1e12;

volatile sig_atomic_t received = 0;  // the last ending signal, 0 before one

void onSignal(int sig) { received = sig; }

// One line on standard error, in one write, so that it never splits a
// line of the program's that is passed on there too.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text - 1, format, args);
    va_end(args);
    std::string line = "orrery_batch: ";
    line.append(text, static_cast<size_t>(n < 0 ? 0 : std::min<int>(n, sizeof text - 2)));
    line += '\n';
    (void)!write(2, line.data(), line.size());
}

int usage(const std::string& why) {
    say("%s", why.c_str());
    std::fprintf(stderr, "%s\n", batch::kUsage);
    return 2;
}

void catchEndingSignals() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a wait wakes at once
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// Xlib ends the process when its connection breaks; the line says whose.
std::string displayName;
int onLostDisplay(Display*) {
    say("lost the X connection to %s", displayName.c_str());
    std::_Exit(1);  // the program and the server end with this process
}

// The exit status that tells how the program ended.
int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return 1;
}

// One run: the program, its output on the way through, and its window.
class Run {
public:
    Run() : out_(1), err_(2) {}

    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        xkit::Spawn how;
        how.env = env;
        how.searchPath = true;
        return program_.start(argv, how);
    }
    xkit::Process& program() { return program_; }

    // Pumps, passing the output on, until `done` holds, the program ends, a
    // signal comes or `seconds` pass; true only when `done` held.
    bool waitFor(const std::function<bool()>& done, double seconds) {
        bool held = false;
        pumpUntil([&] { return (held = done()) || received != 0; }, seconds);
        return held;
    }

    // Waits for the program's end, passing the output on; true when it
    // ended. A signal stops the wait, unless the signal was passed on and
    // the end it brings is what is awaited.
    bool waitEnd(double seconds, bool afterSignal = false) {
        pumpUntil([&] { return !afterSignal && received != 0; }, seconds);
        return program_.exited();
    }

    // Once the program is over: what is left of its output.
    void finish() {
        program_.stop();
        relay();
        out_.finish();
        err_.finish();
    }

    long timingLines() const { return out_.timingLines(); }

private:
    // The one wait: pumps, passing the output on, until `stop` holds or the
    // program ends, at most `seconds`.
    void pumpUntil(const std::function<bool()>& stop, double seconds) {
        xkit::waitUntil(
            [&] {
                relay();
                return stop() || program_.exited();
            },
            seconds);
        relay();
    }

    void relay() {
        out_.take(program_.takeOut());
        err_.take(program_.takeErr());
    }

    xkit::Process program_;
    batch::LineRelay out_, err_;
};

// The display connection, closed before the server it leads to stops.
struct Connection {
    Display* dpy = nullptr;
    ~Connection() { close(); }
    void close() {
        if (dpy != nullptr) XCloseDisplay(dpy);
        dpy = nullptr;
    }
};

// How the wrapper ends: a status, or the signal it received.
struct Ending {
    int status = 0;
    int signal = 0;
};

Ending runTask(const batch::Options& o) {
    // 1. The task: its rank as the launcher gave it, and what one redraw prints.
    const long rank = batch::taskRank([](const char* name) -> const char* { return getenv(name); });
    const std::string& name = o.program[0];
    const int perRedraw = batch::linesPerRedraw(name);
    const bool pressed = !o.rankZeroOnly || rank <= 0;

    // 2. The X server of its own, open to the holders of its cookie; or the
    //    display the task was given.
    xkit::TempDir keys{"orrery-batch"};
    xkit::Server server;
    std::vector<std::string> env;
    if (o.useDisplay) {
        const char* given = getenv("DISPLAY");
        if (given == nullptr || *given == '\0') {
            say("--use-display, but DISPLAY is not set for %s", name.c_str());
            return {1, 0};
        }
        displayName = given;
    } else {
        std::string why;
        const std::string cookie = keys.path() + "/Xauthority";
        if (keys.path().empty() || !batch::writeCookieFile(cookie, &why)) {
            say("no X server for %s: %s", name.c_str(),
                keys.path().empty() ? "cannot make a private folder" : why.c_str());
            return {1, 0};
        }
        std::vector<std::string> args = {"-auth", cookie};
        args.insert(args.end(), o.serverArgs.begin(), o.serverArgs.end());
        if (!server.start(xkit::kScreenWidth, xkit::kScreenHeight, args)) {
            say("no X server for %s: %s", name.c_str(), server.why().c_str());
            return {1, 0};
        }
        displayName = server.name();
        setenv("XAUTHORITY", cookie.c_str(), 1);  // for this process and the program
        env = {"DISPLAY=" + displayName, "XAUTHORITY=" + cookie};
    }
    if (received != 0) return {0, received};

    // 3. The program, found on PATH, with the task's environment and
    //    descriptors and the display.
    Run run;
    if (!run.start(o.program, env)) {
        say("%s", run.program().why().c_str());
        return {run.program().execErrno() == ENOENT ? 127 : 126, 0};
    }

    // 4. Ends it, passing on the signal that came, and says how.
    auto signalled = [&]() -> Ending {
        const int sig = received;
        // The cookie goes first: what is left to do may outlast a
        // launcher's grace (Slurm's KillWait), whose SIGKILL would leave it.
        keys.remove();
        run.program().signal(sig);
        run.waitEnd(kEndGrace, true);
        run.finish();
        return {0, sig};
    };
    auto ended = [&](const char* when) -> Ending {
        run.finish();
        const int st = statusOf(run.program().status());
        if (when != nullptr) say("%s ended %s, with status %d", name.c_str(), when, st);
        return {when != nullptr && st == 0 ? 1 : st, 0};
    };

    // 5. The program's own window, found by its process.
    Connection x;
    x.dpy = xkit::connect(displayName);
    if (x.dpy == nullptr) {
        say("cannot open the display %s for %s", displayName.c_str(), name.c_str());
        run.finish();
        return {1, 0};
    }
    XSetIOErrorHandler(onLostDisplay);
    Window w = 0;
    const pid_t pid = run.program().pid();
    run.waitFor([&] { return (w = xkit::windowOf(x.dpy, pid)) != 0; }, o.windowTimeout);
    if (received != 0) return signalled();
    if (run.program().exited()) return ended("before its window appeared");
    if (w == 0) {
        say("no window of %s (pid %d) appeared on %s within %g s", name.c_str(),
            static_cast<int>(pid), displayName.c_str(), o.windowTimeout);
        run.finish();
        return {1, 0};
    }

    // 6. Turning, with a left press; until the run is over. A rank left
    //    unpressed waits for its first redraw alone.
    const long wanted = pressed && o.frames > 0 ? o.frames * perRedraw : perRedraw;
    auto enoughFrames = [&] { return run.timingLines() >= wanted; };
    if (pressed) {
        xkit::button(x.dpy, w, 1, true);
        xkit::button(x.dpy, w, 1, false);
        const double until = o.seconds > 0 ? xkit::now() + o.seconds : kForever;
        run.waitFor([&] { return (o.frames > 0 && enoughFrames()) || xkit::now() >= until; },
                    kForever);
    } else if (!run.waitFor(enoughFrames, o.windowTimeout) && received == 0 &&
               !run.program().exited()) {
        say("%s drew no frame on %s within %g s", name.c_str(), displayName.c_str(),
            o.windowTimeout);
    }
    if (received != 0) return signalled();
    if (run.program().exited()) return ended("before the run was over");

    // 7. The screenshot, when asked for.
    bool shotFailed = false;
    if (!o.shotDir.empty()) {
        const std::string path = batch::shotPath(o.shotDir, rank);
        std::error_code ec;
        std::filesystem::create_directories(o.shotDir, ec);
        if (!xkit::savePng(xkit::grab(x.dpy, w), path)) {
            say("cannot save the screenshot %s", path.c_str());
            shotFailed = true;
        }
    }

    // 8. Closing the window, as a window manager does; the program ends, an
    //    MPI rank once every rank has closed.
    xkit::closeWindow(x.dpy, w);
    run.waitEnd(kForever);
    if (received != 0) return signalled();
    x.close();
    const Ending e = ended(nullptr);
    return {e.status == 0 && shotFailed ? 1 : e.status, 0};
}

}  // namespace

int main(int argc, char** argv) {
    // 1. What to run, and how long.
    batch::Options o;
    std::string why;
    if (!batch::parseOptions(std::vector<std::string>(argv + 1, argv + argc), &o, &why))
        return usage(why);
    // 2. The kit's messages become this program's own, one line each.
    xkit::reportFailures(false);
    xkit::handleXErrors(xkit::XErrors::Keep);
    catchEndingSignals();
    // 3. The run; everything it started is stopped by the time it returns.
    const Ending e = runTask(o);
    // 4. Ending as the program did, or by the signal that came.
    if (e.signal != 0) {
        signal(e.signal, SIG_DFL);
        raise(e.signal);
    }
    return e.status;
}
