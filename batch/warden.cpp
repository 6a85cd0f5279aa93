#include "warden.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "leftovers.h"
#include "proc/clock.h"
#include "proc/procfs.h"
#include "xkit.h"

namespace batch {

namespace {

// How long a process it ended has to be gone, and the server to end on
// SIGTERM before it gets SIGKILL.
constexpr double kGone = 10;
// How long a released warden, which has nothing to do, has to end.
constexpr double kReleased = 2;

// A process the warden looks after, by pid and start time: a pid alone may
// belong to someone else by the time it is used.
struct Held {
    pid_t pid = -1;
    unsigned long long start = 0;
    void hold(pid_t p) {
        pid = p;
        start = proc::readProc(p).startTicks;
    }
    // Still the process it was told of.
    bool same() const {
        const proc::ProcInfo p = proc::readProc(pid);
        return pid > 0 && p.pid == pid && p.startTicks == start && p.alive();
    }
};

bool goneWithin(const std::vector<pid_t>& pids, double seconds) {
    const double end = proc::now() + seconds;
    for (;;) {
        bool any = false;
        for (const pid_t p : pids) any = any || proc::alive(p);
        if (!any) return true;
        if (proc::now() > end) return false;
        usleep(20 * 1000);
    }
}

// What it was told, and what it does once the wrapper has gone.
struct Watch {
    std::string folder, display, temporary;
    Held server, program;
    pid_t wrapper = -1;

    void clean() const {
        // 1. The program and every process it started: its descendants, and
        //    what is left of its process group (once the wrapper has gone,
        //    what the program started and left is no longer below it).
        //    A program that has ended but not been reaped (its server went
        //    first, on its parent-death signal) still holds its pid, and so
        //    its group is still its own: the children it left are there. A
        //    pid that is free names no one else's group either.
        std::vector<pid_t> ended;
        if (program.pid > 0) {
            const bool same = program.same();
            if (same) {
                ended = proc::descendants(program.pid, "");
                ended.push_back(program.pid);
                for (const pid_t p : ended) kill(p, SIGKILL);
            }
            const proc::ProcInfo now = proc::readProc(program.pid);
            const bool itsPid = now.pid == program.pid && now.startTicks == program.start;
            if (itsPid || now.pid < 0) kill(-program.pid, SIGKILL);
        }
        goneWithin(ended, kGone);
        // 2. The server, which ends cleanly on SIGTERM (its parent-death
        //    signal brought it one already), its socket if it left it, and
        //    its lock file.
        if (server.same()) {
            kill(server.pid, SIGTERM);
            if (!goneWithin({server.pid}, kGone)) {
                kill(server.pid, SIGKILL);
                goneWithin({server.pid}, kGone);
            }
        }
        if (!display.empty()) {
            xkit::removeStaleSocket(display);
            xkit::removeLock(display, server.pid);
        }
        // A number the wrapper locked before its server was up, which it
        // never told of, names the wrapper. Its end closed the socket before
        // it was through ending: it is waited for, so that its locks are
        // known for a gone process's.
        goneWithin({wrapper}, kGone);
        xkit::removeLocksNaming({wrapper, server.pid});
        // 3. The folder, with the cookie in it, and a file the wrapper was
        //    writing, if it is still there and this user's.
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
        removeTemporary(temporary);
    }
};

// The warden's life: reads what the wrapper tells it until the wrapper
// closes its end, then cleans up unless it was released.
[[noreturn]] void watch(int fd, pid_t wrapper) {
    Watch w;
    w.wrapper = wrapper;
    bool released = false;
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::istringstream line(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            std::string what;
            line >> what;
            long pid = -1;
            if (what == "folder") {
                std::getline(line >> std::ws, w.folder);
            } else if (what == "server" && line >> pid) {
                w.server.hold(static_cast<pid_t>(pid));
                line >> w.display;
            } else if (what == "temporary") {
                w.temporary.clear();
                std::getline(line >> std::ws, w.temporary);
            } else if (what == "program" && line >> pid) {
                w.program.hold(static_cast<pid_t>(pid));
            } else if (what == "done") {
                released = true;
            }
        }
    }
    if (!released) w.clean();
    _exit(0);
}

// In the new warden: nothing of the task's. Its own session, so that a
// signal to the wrapper's process group (a terminal's Ctrl+C, a launcher's
// group kill) does not reach it; no descriptor but its end of the socket
// pair, so that it holds no launcher's pipe open; and deaf to the signals
// that end a task, which the wrapper handles while it lives.
// Returns the descriptor its end of the socket pair now has.
int becomeWarden(int fd) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    for (int std = 0; std < 3; ++std) dup2(null, std);
    // Its end at 3, and every descriptor above closed, however high.
    if (fd != 3) {
        dup2(fd, 3);
        fd = 3;
    }
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 4U, ~0U, 0U) != 0)
#endif
    {
        std::vector<int> open;
        if (DIR* d = opendir("/proc/self/fd")) {
            while (const dirent* e = readdir(d)) open.push_back(std::atoi(e->d_name));
            closedir(d);
        }
        for (const int other : open)
            if (other > 3) close(other);
    }
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGXCPU})
        signal(sig, SIG_IGN);
    return fd;
}

}  // namespace

bool Warden::start() {
    int fds[2];
    // A socket pair, not a pipe: a warden that died must not bring the
    // wrapper SIGPIPE (see tell).
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[1]);
        const pid_t wrapper = getppid();
        watch(becomeWarden(fds[0]), wrapper);
    }
    close(fds[0]);
    pid_ = pid;
    fd_ = fds[1];
    return true;
}

void Warden::tell(const std::string& line) {
    if (fd_ < 0) return;
    const std::string text = line + "\n";
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void Warden::folder(const std::string& path) { tell("folder " + path); }

void Warden::server(pid_t pid, const std::string& display) {
    tell("server " + std::to_string(pid) + " " + display);
}

void Warden::program(pid_t pid) { tell("program " + std::to_string(pid)); }

void Warden::temporary(const std::string& path) { tell("temporary " + path); }

void Warden::release() {
    if (pid_ <= 0) return;
    tell("done");
    close(fd_);
    fd_ = -1;
    // It has nothing left to do: one that has not ended within the grace
    // (stopped, say, or starved) is killed, which a stopped process is too.
    const double end = proc::now() + kReleased;
    pid_t got = 0;
    while ((got = waitpid(pid_, nullptr, WNOHANG)) == 0 && proc::now() < end) usleep(10 * 1000);
    if (got == 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

}  // namespace batch
