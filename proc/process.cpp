// Child processes: started on pipes, pumped, waited for, signalled and
// stopped. Every running Process is on the pump's list, by address: a move
// puts the new handle in the old one's place.
#include "proc/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "proc/internal.h"
#include "proc/procfs.h"

namespace proc {

namespace {

// The processes that have started and still hold their pipes or are not
// yet reaped: what the pump looks after.
std::vector<Process*> running;

bool reporting = true;  // see reportFailures

// close_range's flag (linux/close_range.h, which not every system's
// headers carry).
constexpr unsigned kCloseRangeCloexec = 1U << 2;

void enlist(Process* p) {
    if (std::find(running.begin(), running.end(), p) == running.end()) running.push_back(p);
}

void unlist(Process* p) {
    running.erase(std::remove(running.begin(), running.end(), p), running.end());
}

void closeAll(std::initializer_list<int> fds) {
    for (const int fd : fds)
        if (fd >= 0) close(fd);
}

// Reads what is there without blocking; closes the descriptor at its end.
void drainFd(int* fd, std::string* into) {
    char buf[65536];
    for (;;) {
        const ssize_t n = read(*fd, buf, sizeof buf);
        if (n > 0) {
            into->append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(*fd);
            *fd = -1;
        }
        return;
    }
}

// In the new child: its own process group, and signalled should the
// process that started it die first. A parent that died before the
// request was in place is seen by the pid.
void orphanDies(pid_t parent, int sig) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, sig);
    if (getppid() != parent) _exit(127);
}

// In the new child: every descriptor from 3 up closes on exec. The kernel
// does it in one call where it can (Linux 5.11); otherwise each open one,
// as /proc lists them, is marked.
void closeInheritedOnExec() {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec) == 0) return;
#endif
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return;
    const int own = dirfd(d);
    while (const dirent* e = readdir(d)) {
        const int fd = std::atoi(e->d_name);
        if (fd > 2 && fd != own) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    closedir(d);
}

}  // namespace

void reportFailures(bool on) { reporting = on; }

bool detail::reportingFailures() { return reporting; }

std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
        const std::string file = dir + "/" + name;
        struct stat st {};
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
            return file;
        at = end + 1;
    }
    return "";
}

// ---- the handle ---------------------------------------------------------

Process::Process(Process&& o) noexcept { take(std::move(o)); }

Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        stop();
        take(std::move(o));
    }
    return *this;
}

Process::~Process() {
    stop();
    unlist(this);
}

void Process::take(Process&& o) {
    pid_ = std::exchange(o.pid_, -1);
    outFd_ = std::exchange(o.outFd_, -1);
    errFd_ = std::exchange(o.errFd_, -1);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    exited_ = std::exchange(o.exited_, false);
    status_ = std::exchange(o.status_, 0);
    why_ = std::move(o.why_);
    execErrno_ = std::exchange(o.execErrno_, 0);
    heldAt_ = std::exchange(o.heldAt_, 0);
    const auto at = std::find(running.begin(), running.end(), &o);
    if (at != running.end()) *at = this;
}

void Process::drain() {
    if (outFd_ >= 0) drainFd(&outFd_, &out_);
    if (errFd_ >= 0) drainFd(&errFd_, &err_);
}

void Process::reap() {
    if (exited_ || pid_ <= 0) return;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        status_ = st;
    }
}

namespace {

// A start's pipes: the child's standard output and error, and the report
// of a failed exec (the child writes its errno there, and a successful
// exec closes it, close-on-exec, with nothing written).
struct Pipes {
    int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
    void closeAll() const {
        proc::closeAll({out[0], out[1], err[0], err[1], status[0], status[1]});
    }
};

// Makes them; false, with errno set, when it cannot.
bool makePipes(Pipes* p) {
    bool piped = pipe2(p->out, O_CLOEXEC) == 0;
    // A failure a test asks for comes after the first pipe, so that what was
    // made before it is seen closed too.
    if (piped && detail::failing(detail::Step::Pipe)) {
        errno = EMFILE;
        piped = false;
    }
    piped = piped && pipe2(p->err, O_CLOEXEC) == 0 && pipe2(p->status, O_CLOEXEC) == 0;
    if (!piped) {
        const int e = errno;
        p->closeAll();
        errno = e;
    }
    return piped;
}

// The child's side, from the fork to the exec; on a failed exec it reports
// the errno and ends.
[[noreturn]] void runChild(std::vector<char*> args, const Spawn& how, const Pipes& p, pid_t parent,
                           bool failExec) {
    orphanDies(parent, how.parentDeathSignal);
    if (how.input >= 0) dup2(how.input, 0);
    dup2(p.out[1], 1);
    dup2(p.err[1], 2);
    if (how.closeInherited) closeInheritedOnExec();
    if (how.keep >= 0) fcntl(how.keep, F_SETFD, 0);
    if (how.umask >= 0) umask(static_cast<mode_t>(how.umask));
    for (const std::string& e : how.env) {
        const size_t eq = e.find('=');
        if (eq == std::string::npos) continue;
        const std::string var = e.substr(0, eq);
        if (eq + 1 == e.size())
            unsetenv(var.c_str());
        else
            setenv(var.c_str(), e.c_str() + eq + 1, 1);
    }
    if (failExec)
        errno = ENOEXEC;
    else if (how.searchPath)
        execvp(args[0], args.data());
    else
        execv(args[0], args.data());
    const int e = errno;
    (void)!write(p.status[1], &e, sizeof e);
    _exit(127);
}

// The parent's read of the exec report: the child's errno, or 0 when the
// exec went through. Closes the report's end.
int execReport(int fd) {
    int childErrno = 0;
    ssize_t got;
    do {
        got = read(fd, &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    close(fd);
    return got == static_cast<ssize_t>(sizeof childErrno) ? childErrno : 0;
}

}  // namespace

bool Process::start(const std::vector<std::string>& argv, const Spawn& how) {
    *this = Process{};  // stops what the handle held
    if (argv.empty() || argv[0].empty()) return fail("cannot run an empty command");
    const std::string& name = argv[0];
    // 1. The pipes.
    Pipes p;
    if (!makePipes(&p)) return fail("cannot run " + name + ": pipe: " + std::strerror(errno));
    // 2. The child.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const bool failExec = detail::failing(detail::Step::Exec);
    const pid_t parent = getpid();
    pid_t pid = -1;
    if (detail::failing(detail::Step::Fork))
        errno = EAGAIN;
    else
        pid = fork();
    if (pid < 0) {
        const int e = errno;
        p.closeAll();
        return fail("cannot run " + name + ": fork: " + std::strerror(e));
    }
    if (pid == 0) runChild(args, how, p, parent, failExec);
    setpgid(pid, pid);
    closeAll({p.out[1], p.err[1], p.status[1]});
    // 3. Its exec's report: a failed exec is known before start returns.
    if (const int childErrno = execReport(p.status[0]); childErrno != 0) {
        closeAll({p.out[0], p.err[0]});
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        fail("cannot run " + name + ": " + std::strerror(childErrno));
        execErrno_ = childErrno;
        return false;
    }
    fcntl(p.out[0], F_SETFL, O_NONBLOCK);
    fcntl(p.err[0], F_SETFL, O_NONBLOCK);
    pid_ = pid;
    outFd_ = p.out[0];
    errFd_ = p.err[0];
    enlist(this);
    return true;
}

bool Process::fail(const std::string& why) {
    why_ = why;
    if (reporting) std::fprintf(stderr, "proc: %s\n", why.c_str());
    return false;
}

bool Process::wait(double seconds) {
    // The pipes may stay open in grandchildren; the exit itself is what
    // counts. What it wrote just before it is read by one more pump.
    if (!waitUntil([this] { return exited_; }, seconds)) return false;
    pump(0);
    return true;
}

void Process::signal(int sig) const {
    if (pid_ > 0 && !exited_) kill(pid_, sig);
}

void detail::signalReapedGroup(pid_t pid, int sig) {
    // Once reaped, what is left of its group keeps the number from being
    // reused, but a live process with that pid is someone else's.
    if (pid > 0 && readProc(pid).pid < 0) kill(-pid, sig);
}

void Process::signalGroup(int sig) const {
    if (pid_ <= 0) return;
    // Until it is reaped its number stays its own.
    if (!exited_)
        kill(-pid_, sig);
    else
        detail::signalReapedGroup(pid_, sig);
}

void Process::stop() {
    if (pid_ <= 0) return;
    if (!exited_) {
        // Launchers may put their children in groups of their own.
        for (pid_t child : descendants(pid_, "")) kill(child, SIGKILL);
        kill(-pid_, SIGKILL);
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        exited_ = true;
        status_ = st;
    } else {
        signalGroup(SIGKILL);
    }
    drain();
    closeAll({outFd_, errFd_});
    outFd_ = errFd_ = -1;
    unlist(this);
}

// ---- the pump -----------------------------------------------------------

void pump(int ms) {
    std::vector<pollfd> fds;
    std::vector<Process*> owner;  // by entry of fds
    for (Process* p : running) {
        if (p->held()) continue;  // until what it wrote is taken
        for (const int fd : {p->outFd_, p->errFd_})
            if (fd >= 0) {
                fds.push_back({fd, POLLIN, 0});
                owner.push_back(p);
            }
    }
    if (!fds.empty())
        poll(fds.data(), fds.size(), ms);
    else if (ms > 0)
        detail::napMs(std::min(ms, 10));
    // Only what has something to read is read: with many processes about
    // (the benchmark's 32 X servers), a pump stays a few system calls.
    for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0) owner[i]->drain();
    // Likewise reaping: only once some child has ended (a look that reaps
    // nothing).
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
        for (Process* p : running) p->reap();
    // A process that has ended and been read to the end leaves the list.
    for (Process* p : std::vector<Process*>(running))
        if (p->exited_ && p->outFd_ < 0 && p->errFd_ < 0) unlist(p);
}

bool waitUntil(const std::function<bool()>& done, double seconds) {
    const double end = now() + seconds;
    for (;;) {
        pump(0);
        if (done()) return true;
        if (now() > end) return false;
        pump(10);
    }
}

}  // namespace proc
