// orrery_batch: runs the viewer unattended, once per task of a batch job,
// in front of the program a launcher would have started:
//
//   srun -K --mpi=pmi2 -n 8 orrery_batch --frames 500 -- orrery_cluster > timing.txt
//   mpiexec -n 8 orrery_batch --seconds 10 -- orrery_cluster
//   orrery_batch --frames 200 --shot out -- orrery_single
//   orrery_batch --frames 500 -- perf stat orrery_single
//
// For its task it starts a private X server (the first Xvfb on PATH, on a
// display number from :10 up that the server confirms, open only to the
// holders of a fresh cookie kept in a private folder under TMPDIR or
// /tmp), starts the program there with the task's environment and
// descriptors, waits for a window of the program or of a process it started
// (under time, strace or a shell), presses the left button in it so that
// it turns and redraws continuously, and once the run is over (--seconds
// of turning, or --frames redraws) saves a screenshot on request (--shot),
// closes the window as a window manager does, waits for the program, stops
// the server and ends as the program ended. With --rank0-only only rank 0
// is pressed; the other ranks close once their first redraw is in.
//
// Nothing of the task outlives it: a warden process ends what the task
// started and removes what it made should the wrapper be killed outright,
// and a run removes what a task killed with its warden left on this node.
// No wait is without an end: a pressed window that stops printing timing
// lines (--stall-timeout) and a program that keeps its window after the
// close (--close-timeout) end the run.
//
// The program's standard output and error pass through whole, line by
// line; this wrapper writes nothing on standard output, and its own
// messages go to standard error, one line each, "orrery_batch: ...", each
// on a line of its own.
//
// Exit status: the program's (128 + N when it was killed by signal N); 125
// when the X server, the window, the screenshot or the run failed; 2 on
// bad usage; 126 or 127 when the program cannot be run or is not found. On
// SIGTERM, SIGINT or SIGHUP the signal is passed to the program, everything
// is stopped, and the wrapper ends by that same signal; SIGUSR1, SIGUSR2
// and SIGXCPU are passed on, and the wrapper ends as the program then
// does; on SIGPIPE (its reader gone) the program is ended, and the wrapper
// ends by SIGPIPE.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cookie.h"
#include "leftovers.h"
#include "options.h"
#include "outside.h"
#include "proc/output.h"
#include "proc/process.h"
#include "proc/procfs.h"
#include "proc/tempdir.h"
#include "program_run.h"
#include "relay.h"
#include "signals.h"
#include "task.h"
#include "warden.h"
#include "xkit.h"

namespace {

using batch::kFailed;
// How long the program has to end once it was passed a signal or asked to
// end, before it is killed.
constexpr double kEndGrace = 10;
// How long the readers of the program's output have to take what is left
// of it once the run is over: at its end, and on an ending signal, which
// ends the run promptly.
constexpr double kReaderGrace = 5, kSignalledReaderGrace = 1;
// How long a signal sent to the whole task at once takes to reach the
// wrapper after it reached another of the task's processes.
constexpr double kSignalArrives = 0.5;
// How long a program passed an ending signal keeps its display.
constexpr double kDisplayGrace = 0.5;
constexpr double kForever = 1e12;

// Standard input, output and error closed at start (a daemon's, a
// careless script's `>&-`) are opened on /dev/null, so that nothing the
// wrapper opens later takes their numbers and is written over.
void openClosedStandardDescriptors() {
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (got >= 0 && got != fd) {
                dup2(got, fd);
                close(got);
            }
        }
}

// The user's file mode mask, for the program; the wrapper's own keeps the
// owner's bits, so that what it makes (its private folder, the server's
// files) it can read and remove whatever the mask was.
mode_t userMask = 022;
void keepOwnersBits() {
    userMask = umask(0);
    umask(userMask & 077);
}

// ---- what the task holds ------------------------------------------------

// Everything the task started or made, and its one clean-up, which runs
// on every way out: its end, a signal, the loss of the X server.
struct TaskHoldings {
    batch::Warden warden;
    std::unique_ptr<proc::TempDir> folder;  // the cookie's; none with --use-display
    xkit::Server server;
    batch::ProgramRun run;
    Display* dpy = nullptr;
    std::string display;  // ":N"
    std::string name;     // the program, as named after "--"
    bool cleaned = false;

    ~TaskHoldings() { cleanUp(true); }

    // Ends the program (if it still runs) and everything it started,
    // stops the server, removes the folder and releases the warden, once.
    // A connection that broke is not closed, which Xlib cannot do.
    void cleanUp(bool closeDisplay) {
        if (cleaned) return;
        cleaned = true;
        if (dpy != nullptr && closeDisplay) XCloseDisplay(dpy);
        dpy = nullptr;
        run.finish(batch::endingSignal() != 0 ? kSignalledReaderGrace : kReaderGrace);
        server.stop();
        if (folder) folder->remove();
        endStrays();
        warden.release();
    }

    // The processes that the program started and left, which came to this
    // process (a subreaper) as their parents ended: ended and reaped.
    void endStrays() const {
        const auto strays = [this] {
            std::vector<pid_t> left;
            for (const pid_t p : proc::descendants(getpid(), ""))
                if (p != warden.pid() && proc::alive(p)) left.push_back(p);
            return left;
        };
        for (const pid_t p : strays()) kill(p, SIGKILL);
        proc::waitUntil(
            [&] {
                while (waitpid(-1, nullptr, WNOHANG) > 0) {
                }
                return strays().empty();
            },
            kEndGrace);
    }
};

// The task of this process, for Xlib's handlers, which it calls with no
// context: the one way from inside any X call to the task's clean-up
// (serverEnded). Set for the task's whole run, in main.
TaskHoldings* current = nullptr;

// One line on standard error, in one write, so that it never splits a
// line of the program's that is passed on there too; on a line of its own
// when the program's last line there had no end.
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
    // During the task, after what the program wrote there, through the
    // relay, which waits for no reader.
    if (current != nullptr)
        current->run.say(line);
    else
        (void)!write(2, line.data(), line.size());
}

// How a process ended, in words.
std::string howEnded(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) {
        const char* name = sigabbrev_np(WTERMSIG(waitStatus));
        return name != nullptr ? std::string("killed by SIG") + name
                               : "killed by signal " + std::to_string(WTERMSIG(waitStatus));
    }
    return "with status " + std::to_string(WEXITSTATUS(waitStatus));
}

// The exit status that tells how the program ended.
int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return kFailed;
}

// The task's X server has gone: the run ends with it, and so does the
// program with everything it started. Xlib's handler of a broken
// connection must not return, so neither does this.
[[noreturn]] void serverEnded() {
    static bool once = false;
    if (once) std::_Exit(kFailed);
    once = true;
    std::string how;
    if (current->server.process().pid() > 0) {
        current->server.process().wait(kEndGrace);
        if (current->server.process().exited())
            how = ", " + howEnded(current->server.process().status()) + ",";
        // A server killed by a signal may have been killed with the whole
        // task (scancel): the wrapper's own signal is on its way, and it
        // decides how the run ends.
        const int st = current->server.process().status();
        if (current->server.process().exited() && WIFSIGNALED(st))
            proc::waitUntil([] { return batch::endingSignal() != 0; }, kSignalArrives);
    }
    const int sig = batch::endingSignal();
    current->run.finish(sig != 0 ? kSignalledReaderGrace : kReaderGrace);
    if (sig == 0)
        say("the X server on %s ended%s before the run was over: ending %s and all it started",
            current->display.c_str(), how.c_str(), current->name.c_str());
    current->cleanUp(false);
    if (sig != 0) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
    std::_Exit(kFailed);
}

int onLostDisplay(Display*) { serverEnded(); }

bool serverGone() {
    return current->server.process().pid() > 0 && current->server.process().exited();
}

// ---- the run --------------------------------------------------------------

// How the wrapper ends: a status, or the signal it received.
struct Ending {
    int status = 0;
    int signal = 0;
};

const char* fromEnvironment(const char* name) { return getenv(name); }

// Where a screenshot goes is a folder that can be written, made if need
// be: known before anything is started. "" when it is, else why not.
std::string shotFolderProblem(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return ec.message();
    if (!std::filesystem::is_directory(dir, ec)) return "not a folder";
    if (access(dir.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return "";
}

// The window's picture, saved whole or not at all; false, with why: the
// window reaching beyond the screen, whose pixels the server cannot read
// back, or what writing the file met (no space left, say).
bool saveShot(Display* dpy, Window w, const std::string& path, std::string* why,
              const std::function<void(const std::string&)>& announce) {
    const xkit::Geometry g = xkit::geometry(dpy, w);
    const int sw = DisplayWidth(dpy, DefaultScreen(dpy)),
              sh = DisplayHeight(dpy, DefaultScreen(dpy));
    if (g.x < 0 || g.y < 0 || g.x + g.width > sw || g.y + g.height > sh) {
        *why = "the window (" + std::to_string(g.width) + "x" + std::to_string(g.height) + " at " +
               std::to_string(g.x) + "," + std::to_string(g.y) + ") reaches beyond the screen (" +
               std::to_string(sw) + "x" + std::to_string(sh) + "), which holds no pixels there";
        return false;
    }
    const xkit::Image img = xkit::grab(dpy, w);
    if (img.px.empty()) {
        *why = "the server gave no picture of the window";
        return false;
    }
    return xkit::savePng(img, path, why, announce);
}

// The temporary folders a task of this user's may have left things in.
std::vector<std::string> tempBases() {
    std::vector<std::string> bases = {proc::tempBase()};
    if (bases[0] != "/tmp") bases.emplace_back("/tmp");
    return bases;
}

// One run of the task, step by step (`kSteps`): each step goes on, or ends
// the run with how the wrapper ends.
class TaskSteps {
public:
    TaskSteps(const batch::Options& o, TaskHoldings& t) : o_(o), t_(t), run_(t.run) {}

    Ending operator()();

private:
    using Step = std::optional<Ending> (TaskSteps::*)();
    static const Step kSteps[];

    // 1. The task: its rank and the job's size as the launcher gave them,
    //    and what can be refused before anything starts.
    std::optional<Ending> readTask() {
        rank_ = batch::taskRank(fromEnvironment);
        const long tasks = batch::taskCount(fromEnvironment);
        pressed_ = !o_.rankZeroOnly || rank_ <= 0;
        t_.name = o_.program[0];
        if (o_.useDisplay && !o_.rankZeroOnly && tasks > 1) {
            say("--use-display puts the %ld windows of the job on one display, where a press "
                "reaches only the one on top: add --rank0-only",
                tasks);
            return Ending{2, 0};
        }
        if (!o_.shotDir.empty()) {
            const std::string problem = shotFolderProblem(o_.shotDir);
            if (!problem.empty()) {
                say("cannot save screenshots in %s: %s", o_.shotDir.c_str(), problem.c_str());
                return Ending{kFailed, 0};
            }
        }
        return std::nullopt;
    }

    // 2. The warden, before anything it looks after; and what tasks killed
    //    with their wardens left here.
    std::optional<Ending> startWarden() {
        warded_ = t_.warden.start();
        batch::sweepLeftovers(tempBases());
        return std::nullopt;
    }

    // 3. The X server of its own, open to the holders of its cookie; or the
    //    display the task was given.
    std::optional<Ending> openDisplay() {
        if (o_.useDisplay) {
            const char* given = getenv("DISPLAY");
            if (given == nullptr || *given == '\0') {
                say("--use-display, but DISPLAY is not set for %s", t_.name.c_str());
                return Ending{kFailed, 0};
            }
            t_.display = given;
        } else if (std::optional<Ending> e = startServer()) {
            return e;
        }
        if (batch::endingSignal() != 0) return Ending{0, batch::endingSignal()};
        return std::nullopt;
    }

    std::optional<Ending> startServer() {
        t_.folder = std::make_unique<proc::TempDir>(batch::folderPrefix());
        const std::string& dir = t_.folder->path();
        std::string why = "cannot make a private folder in " + proc::tempBase();
        const std::string cookie = dir + "/Xauthority";
        if (!dir.empty()) t_.warden.folder(dir);
        if (dir.empty() || !batch::writeOwner(dir, "") || !batch::writeCookieFile(cookie, &why)) {
            say("no X server for %s: %s", t_.name.c_str(), why.c_str());
            return Ending{kFailed, 0};
        }
        std::vector<std::string> args = {"-auth", cookie};
        args.insert(args.end(), o_.serverArgs.begin(), o_.serverArgs.end());
        // An ending signal ends the run at once, the server's start too.
        if (!t_.server.start(xkit::kScreenWidth, xkit::kScreenHeight, args,
                             [] { return batch::endingSignal() != 0; })) {
            if (batch::endingSignal() != 0) return Ending{0, batch::endingSignal()};
            say("no X server for %s: %s", t_.name.c_str(), t_.server.why().c_str());
            return Ending{kFailed, 0};
        }
        t_.display = t_.server.name();
        t_.warden.server(t_.server.process().pid(), t_.display);
        batch::writeOwner(dir, t_.display, t_.server.process().pid());
        setenv("XAUTHORITY", cookie.c_str(), 1);  // for this process and the program
        env_ = {"DISPLAY=" + t_.display, "XAUTHORITY=" + cookie};
        // The program's own temporary files go with the task, as in a
        // per-job /tmp: Open MPI's session folder among them.
        const std::string tmp = dir + "/tmp";
        if (mkdir(tmp.c_str(), 0700) == 0) env_.push_back("TMPDIR=" + tmp);
        return std::nullopt;
    }

    // 4. The program, found on PATH, with the task's environment and
    //    descriptors and the display.
    std::optional<Ending> startProgram() {
        if (!run_.start(o_.program, env_, warded_, userMask)) {
            say("%s", run_.program().why().c_str());
            return Ending{run_.program().execErrno() == ENOENT ? 127 : 126, 0};
        }
        t_.warden.program(run_.program().pid());
        return std::nullopt;
    }

    // 5. A window of the program, or of a process it started.
    std::optional<Ending> findWindow() {
        t_.dpy = xkit::connect(t_.display);
        if (t_.dpy == nullptr) {
            say("cannot open the display %s for %s", t_.display.c_str(), t_.name.c_str());
            return Ending{kFailed, 0};
        }
        XSetIOErrorHandler(onLostDisplay);
        const pid_t pid = run_.program().pid();
        run_.pumpUntil(
            [&] {
                return serverGone() || run_.mismatched() ||
                       (w_ = xkit::windowOf(t_.dpy, pid)) != 0;
            },
            o_.windowTimeout);
        if (batch::endingSignal() != 0) return signalled();
        if (std::optional<Ending> e = mismatch()) return e;
        if (run_.program().exited() || serverGone()) {
            checkServer();
            return ended("before its window appeared");
        }
        if (w_ == 0) {
            say("no window of %s (pid %d) appeared on %s within %g s", t_.name.c_str(),
                static_cast<int>(pid), t_.display.c_str(), o_.windowTimeout);
            return Ending{kFailed, 0};
        }
        // What one redraw prints is the viewer's that made the window, not
        // the name of what started it (time, strace, sh).
        maker_ = xkit::windowPid(t_.dpy, w_);
        const std::vector<std::string> makerArgs = proc::argumentsOf(maker_);
        perRedraw_ =
            batch::linesPerRedraw(makerArgs.empty() ? proc::commandName(maker_) : makerArgs[0]);
        return std::nullopt;
    }

    // 6. Turning, with a left press; until the run is over, while it turns.
    //    A rank left unpressed waits for its first redraw alone.
    std::optional<Ending> turn() {
        const long wanted = pressed_ && o_.frames > 0 ? o_.frames * perRedraw_ : perRedraw_;
        auto enoughFrames = [&] { return run_.timingLines() >= wanted; };
        bool stalled = false;
        if (pressed_) {
            xkit::button(t_.dpy, w_, 1, true);
            xkit::button(t_.dpy, w_, 1, false);
            batch::TaskClock clock;
            const double until = o_.seconds > 0 ? clock.now() + o_.seconds : kForever;
            long seen = run_.timingLines();
            double lastLine = clock.now();
            run_.pumpUntil(
                [&] {
                    const double at = clock.now();
                    if (run_.timingLines() != seen) seen = run_.timingLines(), lastLine = at;
                    stalled = at - lastLine > o_.stallTimeout;
                    return (o_.frames > 0 && enoughFrames()) || at >= until || stalled ||
                           serverGone() || run_.mismatched();
                },
                kForever);
        } else {
            run_.pumpUntil([&] { return enoughFrames() || serverGone() || run_.mismatched(); },
                           o_.windowTimeout);
            if (!enoughFrames() && batch::endingSignal() == 0 && !run_.program().exited() && !serverGone())
                say("%s drew no frame on %s within %g s", t_.name.c_str(), t_.display.c_str(),
                    o_.windowTimeout);
        }
        if (batch::endingSignal() != 0) return signalled();
        if (std::optional<Ending> e = mismatch()) return e;
        if (run_.program().exited() || serverGone()) {
            checkServer();
            return ended("before the run was over");
        }
        checkServer();
        if (stalled) {
            say("the window 0x%lx of %s (pid %d) on %s stopped turning: no timing line for %g s",
                static_cast<unsigned long>(w_), t_.name.c_str(), static_cast<int>(maker_),
                t_.display.c_str(), o_.stallTimeout);
            return endRefused();
        }
        return std::nullopt;
    }

    // 7. The screenshot, when asked for; its failure fails the run at its end.
    std::optional<Ending> shoot() {
        if (o_.shotDir.empty()) return std::nullopt;
        const std::string path = batch::shotPath(o_.shotDir, rank_);
        std::string why;
        // Its temporary file is known to whoever cleans up after a kill
        // before it is made: the warden, and through the owner note the
        // next run's sweep.
        const auto announce = [&](const std::string& temporary) {
            t_.warden.temporary(temporary);
            if (t_.folder && !t_.folder->path().empty()) {
                batch::OwnerNote note = batch::thisProcess(t_.display, t_.server.process().pid());
                note.temporary = temporary;
                batch::writeOwner(t_.folder->path(), note);
            }
        };
        if (!saveShot(t_.dpy, w_, path, &why, announce)) {
            say("cannot save the screenshot %s: %s", path.c_str(), why.c_str());
            shotFailed_ = true;
        }
        return std::nullopt;
    }

    // 8. Closing the window, as a window manager does; the program ends, an
    //    MPI rank once every rank has closed. A window still there after
    //    the grace is the program's refusal; a rank whose window has gone
    //    waits for the others in MPI_Finalize, for as long as they run.
    std::optional<Ending> close() {
        xkit::closeWindow(t_.dpy, w_);
        run_.pumpUntil(serverGone, o_.closeTimeout);
        if (batch::endingSignal() != 0) return signalled();
        checkServer();
        if (!run_.program().exited() && xkit::windowExists(t_.dpy, w_)) {
            say("the window 0x%lx of %s was still open %g s after it was asked to close: ending "
                "it",
                static_cast<unsigned long>(w_), t_.name.c_str(), o_.closeTimeout);
            return endRefused();
        }
        run_.pumpUntil(serverGone, kForever);
        if (batch::endingSignal() != 0) return signalled();
        if (serverGone()) checkServer();
        XCloseDisplay(t_.dpy);
        t_.dpy = nullptr;
        const Ending e = ended(nullptr);
        return Ending{e.status == 0 && shotFailed_ ? kFailed : e.status, 0};
    }

    // A program that says its launcher does not match its MPI library
    // runs as a job of one, unwatched: a failed start, which ends the run.
    std::optional<Ending> mismatch() {
        if (!run_.mismatched()) return std::nullopt;
        say("%s says that its launcher does not match its MPI library (see its line above): "
            "ending it, a failed start",
            t_.name.c_str());
        return endRefused();
    }

    // How it ends: passing on the ending signal that came; asked to end,
    // and killed if it will not; or on its own.
    Ending signalled() {
        const int sig = batch::endingSignal();
        // The lock, the socket's file and the folder go first: what is left
        // to do may outlast
        // a launcher's grace (Slurm's KillWait), whose SIGKILL would end the
        // wrapper before it. The warden would remove them then, but it too
        // may be killed with the job. The server, whose number is no
        // longer locked, follows as soon as the program has had a moment
        // to end on the signal while its display is there.
        t_.server.releaseFiles();
        if (t_.folder) t_.folder->remove();
        run_.signal(sig == SIGPIPE ? SIGTERM : sig);
        run_.pumpUntil([] { return false; }, kDisplayGrace, false);
        if (t_.dpy != nullptr) XCloseDisplay(t_.dpy);
        t_.dpy = nullptr;
        t_.server.stop();
        run_.pumpUntil([] { return false; }, kEndGrace, false);
        return {0, sig};
    }
    // A program that will not go on as asked (it stopped turning, it keeps
    // its window): asked to end, killed if it will not, a failed run.
    Ending endRefused() {
        run_.signal(SIGTERM);
        run_.pumpUntil([] { return batch::endingSignal() != 0; }, kEndGrace);
        if (batch::endingSignal() != 0) return signalled();
        run_.finish(kReaderGrace);
        return {kFailed, 0};
    }
    Ending ended(const char* when) {
        run_.finish(kReaderGrace);
        const int st = run_.program().status();
        if (when != nullptr) say("%s ended %s, %s", t_.name.c_str(), when, howEnded(st).c_str());
        return {when != nullptr && statusOf(st) == 0 ? kFailed : statusOf(st), 0};
    }
    // Whether the server has gone: the program's end may be the first sign
    // of it, which a round trip on the wrapper's own connection confirms.
    void checkServer() {
        if (serverGone()) serverEnded();
        if (t_.dpy != nullptr) XSync(t_.dpy, False);
    }

    const batch::Options& o_;
    TaskHoldings& t_;
    batch::ProgramRun& run_;
    long rank_ = -1;
    bool pressed_ = true;
    bool warded_ = false;
    std::vector<std::string> env_;  // what the program is started with
    Window w_ = 0;                  // its window
    pid_t maker_ = -1;              // the process that made the window
    int perRedraw_ = 1;
    bool shotFailed_ = false;
};

const TaskSteps::Step TaskSteps::kSteps[] = {
    &TaskSteps::readTask,   &TaskSteps::startWarden, &TaskSteps::openDisplay, &TaskSteps::startProgram,
    &TaskSteps::findWindow, &TaskSteps::turn,        &TaskSteps::shoot,       &TaskSteps::close};

Ending TaskSteps::operator()() {
    for (const Step step : kSteps)
        if (const std::optional<Ending> e = (this->*step)()) return *e;
    return {kFailed, 0};  // not reached: the last step always ends the run
}

}  // namespace

int main(int argc, char** argv) {
    // 1. What to run, and how long.
    batch::Options o;
    const int usage = batch::parseOptions(std::vector<std::string>(argv + 1, argv + argc),
                                          ORRERY_VERSION, &o, stdout, stderr);
    if (usage >= 0) return proc::endOutput("orrery_batch", usage, kFailed);
    // 2. Standard descriptors to write on; the kit's messages become this
    //    program's own, one line each; the signals are caught unless they
    //    were ignored; what the program starts and leaves comes here.
    openClosedStandardDescriptors();
    keepOwnersBits();
    proc::reportFailures(false);
    xkit::handleXErrors([](const xkit::XError&) {});  // the run's own checks say what failed
    batch::catchSignals();
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // 3. The run; everything it started is stopped and everything it made
    //    removed by the time the task's end.
    Ending e;
    {
        TaskHoldings t;
        struct stat out {
        }, err{};
        t.run.outputShared(fstat(1, &out) == 0 && fstat(2, &err) == 0 && out.st_dev == err.st_dev &&
                           out.st_ino == err.st_ino);
        current = &t;
        e = TaskSteps(o, t)();
        t.cleanUp(true);
        current = nullptr;
        // Output that did not reach its reader fails a run that would
        // have ended well: a full disk is no success.
        const std::string lost = t.run.lostOutput(t.name);
        if (!lost.empty()) {
            t.run.sayLast("orrery_batch: " + lost + "\n",
                          e.signal != 0 ? kSignalledReaderGrace : kReaderGrace);
            if (e.signal == 0 && e.status == 0) e.status = kFailed;
        }
    }
    // 4. Ending as the program did, or by the signal that came.
    if (e.signal != 0) {
        signal(e.signal, SIG_DFL);
        raise(e.signal);
    }
    return e.status;
}
