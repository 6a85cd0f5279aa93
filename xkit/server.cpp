// The X server: a private Xvfb on a display number that it confirms, and
// connections to it.
#include "server.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "proc/internal.h"
#include "proc/process.h"
#include "proc/procfs.h"
#include "window.h"

namespace xkit {

namespace {

// The kit's servers keep off :0 to :9, the numbers a person's own displays
// have (and that Xwayland and hwloc's look for GPUs reach first): each
// tries a number in its range (server.h), and the next when the server
// says it is taken, so that the number is always one the server itself
// confirmed. Each process starts at a number of its own, so that the
// servers of suites and tests started together seldom meet.
// A number whose server fails to start for a reason of its own (a file
// another user's server left for it) is passed over; so many in a row say
// that the server cannot start at all.
constexpr int kFailuresInARow = 5;
// A lock that names a process that has gone is taken over, as X servers
// take one over, once it is this old: a run of another PID namespace
// sharing /tmp, whose processes are not seen here, holds its lock no longer
// than its server takes to start.
constexpr int kStaleLockSeconds = 90;

int next = -1;  // the number the next server tries first; -1 before the first

int firstTry() {
    if (const int asked = detail::displayAskedFor(); asked >= 0) next = asked;
    if (next < 0) next = kFirstDisplay + static_cast<int>((getpid() * 7919L) % kDisplayNumbers);
    const int n = next;
    next = kFirstDisplay + (next - kFirstDisplay + 1) % kDisplayNumbers;
    return n;
}

// What Xvfb says when another server holds the number: its lock file, or
// its socket (in another folder's /tmp, the abstract one is still shared).
bool saysTaken(const std::string& err) {
    for (const char* sign :
         {"already active", "server already running", "Cannot establish any listening sockets"})
        if (err.find(sign) != std::string::npos) return true;
    return false;
}

// The lock file's text, as X servers write it: the pid in ten columns.
std::string lockText(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// A lock file at `path` saying `pid`, made whole under a temporary name and
// then put in place: by link, which fails when the number is locked
// already (EEXIST), or over the old one. False, with errno, when it could
// not be.
bool placeLock(const std::string& path, pid_t pid, bool replace) {
    std::string temporary = "/tmp/.orrery-lock-XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const std::string text = lockText(pid);
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         fchmod(fd, 0444) == 0;
    close(fd);
    bool placed = false;
    if (written)
        placed = replace ? rename(temporary.c_str(), path.c_str()) == 0
                         : link(temporary.c_str(), path.c_str()) == 0;
    const int e = errno;
    unlink(temporary.c_str());
    errno = written ? e : EIO;
    return placed;
}

// The servers this process started, by pid.
std::set<pid_t>& startedHere() {
    static std::set<pid_t> pids;
    return pids;
}

// What the lock file at `path` says, or -1.
pid_t holderOf(const std::string& path) {
    char text[32] = {};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 ? static_cast<pid_t>(std::atoi(text)) : -1;
}

}  // namespace

std::string socketPath(const std::string& display) {
    return std::string(kSocketFolder) + "/X" + display.substr(display.find(':') + 1);
}

std::string lockPath(const std::string& display) {
    return "/tmp/.X" + display.substr(display.find(':') + 1) + "-lock";
}

void removeStaleSocket(const std::string& display) {
    const std::string path = socketPath(display);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const bool refused = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
                         errno == ECONNREFUSED;
    close(fd);
    if (refused) unlink(path.c_str());
}

void removeLock(const std::string& display, pid_t holder) {
    const std::string path = lockPath(display);
    struct stat st {};
    if (holder <= 0 || lstat(path.c_str(), &st) != 0 || st.st_uid != geteuid()) return;
    if (holderOf(path) == holder) unlink(path.c_str());
}

pid_t lockHolder(const std::string& display) { return holderOf(lockPath(display)); }

void removeLocksNaming(const std::vector<pid_t>& holders) {
    DIR* tmp = opendir("/tmp");
    if (tmp == nullptr) return;
    std::vector<std::string> displays;
    while (const dirent* e = readdir(tmp)) {
        // ".X12-lock"
        const std::string name = e->d_name;
        if (name.size() < 8 || name.compare(0, 2, ".X") != 0 ||
            name.compare(name.size() - 5, 5, "-lock") != 0)
            continue;
        const std::string number = name.substr(2, name.size() - 7);
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
            displays.push_back(":" + number);
    }
    closedir(tmp);
    for (const std::string& d : displays) {
        const pid_t holder = lockHolder(d);
        if (std::find(holders.begin(), holders.end(), holder) != holders.end() && !proc::alive(holder))
            removeLock(d, holder);
    }
}

bool Server::start(int width, int height, const std::vector<std::string>& options,
                   const std::function<bool()>& giveUp) {
    stop();
    why_.clear();
    const int first = firstTry();
    std::string said;
    int failures = 0;
    // A test's failure: an option the server refuses, so that it ends
    // before it names a display, at every number, as a server that cannot
    // start does.
    std::vector<std::string> all = options;
    if (detail::serverStartFailing()) all.push_back("-no-such-option");
    // The kit's own numbers from the first try on, then every number above.
    const int tries = kLastDisplay - kFirstDisplay + 1;
    for (int i = 0; i < tries; ++i) {
        const int number = i < kDisplayNumbers
                               ? kFirstDisplay + (first - kFirstDisplay + i) % kDisplayNumbers
                               : kFirstDisplay + i;
        const Attempt a = attempt(number, width, height, all, giveUp, &said);
        if (a == Attempt::Up) return true;
        if (a == Attempt::Fatal || (a == Attempt::Failed && ++failures == kFailuresInARow))
            return false;
        if (a == Attempt::Taken) failures = 0;
    }
    return fail("found no free display number from :" + std::to_string(kFirstDisplay) + " to :" +
                std::to_string(kLastDisplay) + ": " + said);
}

namespace {

// Whether anything answers on the display's socket, the file's or the
// abstract one: a server that listens there, whoever's, in whatever
// namespace.
bool answers(const std::string& display) {
    const std::string path = socketPath(display);
    for (const bool abstract : {false, true}) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() + 1 >= sizeof addr.sun_path) return false;
        std::memcpy(addr.sun_path + (abstract ? 1 : 0), path.c_str(), path.size());
        const socklen_t length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool up = connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0;
        close(fd);
        if (up) return true;
    }
    return false;
}

// A lock whose holder has surely gone: it names no process here, it is
// older than any start takes, and nothing answers on its display.
bool staleLock(const std::string& lock, const std::string& display, pid_t holder) {
    struct stat st {};
    if (holder <= 0 || lstat(lock.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (kill(holder, 0) == 0 || errno != ESRCH) return false;
    if (std::time(nullptr) - st.st_mtime < kStaleLockSeconds) return false;
    return !answers(display);
}

// The number reserved first, as X servers reserve theirs, so that the tools
// that choose a free number by the lock files (xvfb-run -a, vncserver) keep
// off it: Xvfb makes none itself with -displayfd. The lock names this
// process until the server's pid is known. A lock of a server of this
// process's that has died since is this process's to take over; any other
// is someone else's. False, with why, when the number is locked; where no
// lock can be made (/tmp read-only), the server runs without one
// (`*locked` false).
bool reserve(int number, bool* locked, std::string* said) {
    const std::string display = ":" + std::to_string(number);
    const std::string lock = lockPath(display);
    *locked = placeLock(lock, getpid(), false);
    bool taken = !*locked && errno == EEXIST;
    if (taken) {
        const pid_t holder = holderOf(lock);
        if (startedHere().count(holder) != 0 && !proc::alive(holder)) {
            removeLock(display, holder);
            *locked = placeLock(lock, getpid(), false);
            taken = !*locked && errno == EEXIST;
        } else if (staleLock(lock, display, holder)) {
            // As X servers take over a lock whose holder has gone; one of
            // another user's, in the sticky /tmp, cannot be removed.
            if (holderOf(lock) == holder) unlink(lock.c_str());
            *locked = placeLock(lock, getpid(), false);
            taken = !*locked && errno == EEXIST;
        }
    }
    if (taken) {
        *said = lock + " is there: the number is locked";
        return false;
    }
    return true;
}

// The first Xvfb on PATH (a site's own, from a module or a prefix, before
// the system's) on display :number, writing the number on `fd` once it is
// up (-displayfd).
std::vector<std::string> serverArgv(int number, int width, int height, int fd,
                                    const std::vector<std::string>& options) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> argv = {"Xvfb",       ":" + std::to_string(number),
                                     "-displayfd", std::to_string(fd),
                                     "-screen",    "0",
                                     screen,       "-nolisten",
                                     "tcp",        "-noreset"};

    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

// The number the server writes on `fd`, a whole line, read within 60 s
// while its output is pumped; "" when it ended first (`*ended`) or took
// longer.
std::string numberNamed(int fd, const proc::Process& server, const std::function<bool()>& giveUp,
                        bool* ended, bool* gaveUp) {
    std::string named;
    bool whole = false;
    *ended = *gaveUp = false;
    const double end = proc::now() + 60;
    while (!whole && !*ended && proc::now() < end) {
        if (giveUp && giveUp()) {
            *gaveUp = true;
            return "";
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char c = 0;
            if (read(fd, &c, 1) != 1)
                *ended = true;  // every copy of the write end is closed: it has gone
            else if (c == '\n')
                whole = true;
            else
                named += c;
        }
        proc::pump(0);
        *ended = *ended || server.exited();
    }
    return whole ? named : "";
}

}  // namespace

Server::Attempt Server::attempt(int number, int width, int height,
                                const std::vector<std::string>& options,
                                const std::function<bool()>& giveUp, std::string* said) {
    int fd[2];
    if (pipe2(fd, O_CLOEXEC) != 0) {
        fail(std::string("a pipe: ") + std::strerror(errno));
        return Attempt::Fatal;
    }
    bool locked = false;
    if (!reserve(number, &locked, said)) {
        close(fd[0]);
        close(fd[1]);
        return Attempt::Taken;
    }
    // What this process inherited (a launcher's PMI socket, say) is not the
    // server's to hold open.
    proc::Spawn how;
    how.searchPath = true;
    how.keep = fd[1];
    how.closeInherited = true;
    how.parentDeathSignal = SIGTERM;  // which it ends on cleanly
    const bool started = proc_.start(serverArgv(number, width, height, fd[1], options), how);
    close(fd[1]);
    bool ended = false, gaveUp = false;
    const std::string named = started ? numberNamed(fd[0], proc_, giveUp, &ended, &gaveUp) : "";
    close(fd[0]);
    if (!named.empty()) {
        name_ = ":" + named;
        if (locked && placeLock(lockPath(":" + std::to_string(number)), proc_.pid(), true))
            lockHolder_ = proc_.pid();
        startedHere().insert(proc_.pid());
        return Attempt::Up;
    }
    proc_.stop();
    if (locked) removeLock(":" + std::to_string(number), getpid());
    if (!started) {
        if (proc_.execErrno() == ENOENT)
            fail("Xvfb is not on PATH: install it (Debian's package xvfb)");
        else
            fail(proc_.why());
        return Attempt::Fatal;
    }
    if (gaveUp) {
        fail("was not waited for: its start was given up");
        return Attempt::Fatal;
    }
    *said = proc_.err().substr(0, proc_.err().find('\n'));
    if (ended && saysTaken(proc_.err())) return Attempt::Taken;
    // Xvfb's first line says why, unless it names its own usage.
    fail(std::string(ended ? "ended" : "took 60 s") + " before it named its display: " + *said);
    return ended ? Attempt::Failed : Attempt::Fatal;
}

bool Server::fail(const std::string& why) {
    why_ = "the X server " + why;
    if (proc::detail::reportingFailures()) std::fprintf(stderr, "xkit: %s\n", why_.c_str());
    return false;
}

void Server::releaseFiles() {
    if (name_.empty()) return;
    removeLock(name_, lockHolder_);
    lockHolder_ = -1;
    // The socket's file is this server's while it runs, and this user's.
    struct stat st {};
    const std::string path = socketPath(name_);
    if (!proc_.exited() && lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_uid == geteuid())
        unlink(path.c_str());
}

void Server::stop() {
    if (proc_.pid() > 0 && !proc_.exited()) {
        proc_.signal(SIGTERM);
        proc_.wait(10);
    }
    proc_.stop();  // what has not ended by now is killed
    if (!name_.empty()) {
        removeStaleSocket(name_);
        removeLock(name_, lockHolder_);
    }
    name_.clear();
    lockHolder_ = -1;
}

namespace {

XErrorSink errorSink = nullptr;

// An X error is reported or kept, and the caller goes on: Xlib's default
// handler would end this process and leave its children running.
int onXError(Display* dpy, XErrorEvent* e) {
    XError err;
    err.code = e->error_code;
    err.request = e->request_code;
    err.minor = e->minor_code;
    err.resource = e->resourceid;
    char text[256] = {};
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    err.text = text;
    if (errorSink != nullptr)
        errorSink(err);
    else
        std::fprintf(stderr, "xkit: X error: %s (request %d.%d)\n", text, err.request, err.minor);
    return 0;
}

}  // namespace

void handleXErrors(XErrorSink sink) { errorSink = sink; }

Display* connect(const std::string& name) {
    XSetErrorHandler(onXError);
    return XOpenDisplay(name.c_str());
}

}  // namespace xkit
