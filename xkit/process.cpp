// Child processes: started on pipes, pumped, waited for, signalled and
// stopped; what /proc tells about them.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <utility>

#include "internal.h"
#include "xkit.h"

namespace xkit {

namespace detail {

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void napMs(int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

void orphanDies() {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

void reap(Proc* p) {
    if (p->exited || p->pid <= 0) return;
    int st = 0;
    if (waitpid(p->pid, &st, WNOHANG) == p->pid) {
        p->exited = true;
        p->status = st;
    }
}

bool inProcTable(pid_t pid) { return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0; }

}  // namespace detail

namespace {

// Reads what is there without blocking; closes the descriptor at its end.
void drain(int* fd, std::string* into) {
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

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fields of /proc/PID/stat after the command name: state is [0], ppid [1].
std::vector<std::string> statFields(pid_t pid) {
    const std::string s = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = s.rfind(')');
    std::vector<std::string> f;
    if (close == std::string::npos) return f;
    std::istringstream in(s.substr(close + 2));
    std::string w;
    while (in >> w) f.push_back(w);
    return f;
}

// The main thread's voluntary context switches and whether it sleeps in a
// system call right now (the kernel reports "running" otherwise).
bool sleepingInSyscall(pid_t pid, long* switches) {
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string sc = readFile(base + "/syscall");
    if (sc.empty() || sc.compare(0, 7, "running") == 0) return false;
    if (sc[0] == '-') return false;  // not in a system call at all
    const std::vector<std::string> f = statFields(pid);
    if (f.empty() || f[0] != "S") return false;
    const std::string status = readFile(base + "/status");
    const size_t at = status.find("voluntary_ctxt_switches:");
    if (at == std::string::npos) return false;
    *switches = std::atol(status.c_str() + at + std::strlen("voluntary_ctxt_switches:"));
    return true;
}

}  // namespace

// ---- the Proc handle ----------------------------------------------------

Proc::Proc(Proc&& o) noexcept { *this = std::move(o); }

Proc& Proc::operator=(Proc&& o) noexcept {
    if (this == &o) return *this;
    stopProc(this);
    pid = std::exchange(o.pid, -1);
    out = std::exchange(o.out, -1);
    err = std::exchange(o.err, -1);
    outText = std::move(o.outText);
    errText = std::move(o.errText);
    exited = o.exited;
    status = o.status;
    return *this;
}

Proc::~Proc() { stopProc(this); }

// ---- child processes ----------------------------------------------------

namespace {

void closeAll(std::initializer_list<int> fds) {
    for (const int fd : fds)
        if (fd >= 0) close(fd);
}

}  // namespace

bool spawn(Proc* p, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    if (argv.empty() || argv[0].empty()) {
        std::fprintf(stderr, "xkit: cannot run an empty command\n");
        return false;
    }
    // The third pipe reports a failed exec: the child writes its errno there,
    // and a successful exec closes it (close-on-exec) with nothing written.
    int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "xkit: cannot run %s: pipe: %s\n", argv[0].c_str(),
                     std::strerror(errno));
        closeAll({out[0], out[1], err[0], err[1], status[0], status[1]});
        return false;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "xkit: cannot run %s: fork: %s\n", argv[0].c_str(),
                     std::strerror(errno));
        closeAll({out[0], out[1], err[0], err[1], status[0], status[1]});
        return false;
    }
    if (pid == 0) {
        detail::orphanDies();
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            if (eq == std::string::npos) continue;
            const std::string name = e.substr(0, eq);
            if (eq + 1 == e.size())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), e.c_str() + eq + 1, 1);
        }
        execv(args[0], args.data());
        const int e = errno;
        (void)!write(status[1], &e, sizeof e);
        _exit(127);
    }
    setpgid(pid, pid);
    closeAll({out[1], err[1], status[1]});
    int childErrno = 0;
    ssize_t got;
    do {
        got = read(status[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    close(status[0]);
    if (got == static_cast<ssize_t>(sizeof childErrno)) {
        std::fprintf(stderr, "xkit: cannot run %s: %s\n", argv[0].c_str(),
                     std::strerror(childErrno));
        closeAll({out[0], err[0]});
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return false;
    }
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    *p = Proc{};
    p->pid = pid;
    p->out = out[0];
    p->err = err[0];
    return true;
}

void pump(const std::vector<Proc*>& procs, int ms) {
    std::vector<pollfd> fds;
    for (Proc* p : procs) {
        if (p->out >= 0) fds.push_back({p->out, POLLIN, 0});
        if (p->err >= 0) fds.push_back({p->err, POLLIN, 0});
    }
    if (!fds.empty())
        poll(fds.data(), fds.size(), ms);
    else if (ms > 0)
        detail::napMs(std::min(ms, 10));
    for (Proc* p : procs) {
        if (p->out >= 0) drain(&p->out, &p->outText);
        if (p->err >= 0) drain(&p->err, &p->errText);
        detail::reap(p);
    }
}

bool waitUntil(const std::vector<Proc*>& procs, const std::function<bool()>& done, double seconds) {
    const double end = detail::now() + seconds;
    for (;;) {
        pump(procs, 0);
        if (done()) return true;
        if (detail::now() > end) return false;
        pump(procs, 10);
    }
}

bool waitExit(Proc* p, double seconds) {
    // The pipes may stay open in grandchildren; the exit itself is what
    // counts. What it wrote just before it is read by one more pump.
    if (!waitUntil(
            {p}, [p] { return p->exited; }, seconds))
        return false;
    pump({p}, 0);
    return true;
}

void signalProc(const Proc& p, int sig, bool group) {
    if (p.pid <= 0) return;
    if (!group) {
        if (!p.exited) kill(p.pid, sig);
        return;
    }
    // Until it is reaped its number stays its own. Once reaped, what is
    // left of its group keeps the number from being reused, but a live
    // process with that pid is someone else's.
    if (!p.exited || !detail::inProcTable(p.pid)) kill(-p.pid, sig);
}

void stopProc(Proc* p) {
    if (p->pid <= 0) return;
    if (!p->exited) {
        // Launchers may put their children in groups of their own.
        for (pid_t child : descendants(p->pid, "")) kill(child, SIGKILL);
        kill(-p->pid, SIGKILL);
        int st = 0;
        waitpid(p->pid, &st, 0);
        p->exited = true;
        p->status = st;
    } else {
        // Reaped already: the same rule as signalProc's.
        signalProc(*p, SIGKILL, true);
    }
    if (p->out >= 0) drain(&p->out, &p->outText);
    if (p->err >= 0) drain(&p->err, &p->errText);
    if (p->out >= 0) close(p->out);
    if (p->err >= 0) close(p->err);
    p->out = p->err = -1;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
        out.push_back(text.substr(from, nl - from));
        from = nl + 1;
    }
    return out;
}

bool isQuiet(pid_t pid) {
    long first = 0, second = 0;
    if (!sleepingInSyscall(pid, &first)) return false;
    detail::napMs(2);
    return sleepingInSyscall(pid, &second) && first == second;
}

bool waitQuiet(Display* dpy, const std::vector<pid_t>& chain, const std::vector<Proc*>& procs,
               double seconds) {
    if (dpy != nullptr) XSync(dpy, False);
    // Quiet in flow order, twice over with no wake-up in between: then
    // nothing is in flight anywhere along the chain.
    auto switches = [&chain](std::vector<long>* v) {
        v->clear();
        for (pid_t pid : chain) {
            long s = 0;
            if (!isQuiet(pid) || !sleepingInSyscall(pid, &s)) return false;
            v->push_back(s);
        }
        return true;
    };
    return waitUntil(
        procs,
        [&] {
            std::vector<long> a, b;
            return switches(&a) && switches(&b) && a == b;
        },
        seconds);
}

std::vector<pid_t> descendants(pid_t root, const std::string& comm) {
    std::vector<std::pair<pid_t, pid_t>> parent;  // (pid, ppid)
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
            const pid_t pid = std::atoi(e->d_name);
            const std::vector<std::string> f = statFields(pid);
            if (f.size() > 1) parent.emplace_back(pid, std::atoi(f[1].c_str()));
        }
        closedir(d);
    }
    std::vector<pid_t> found;
    for (const auto& [pid, ppid] : parent) {
        bool below = false;
        for (pid_t up = ppid, hops = 0; up > 1 && hops < 64 && !below; ++hops) {
            if (up == root) {
                below = true;
                break;
            }
            auto it = std::find_if(parent.begin(), parent.end(),
                                   [up](const auto& e) { return e.first == up; });
            up = it == parent.end() ? 0 : it->second;
        }
        if (!below) continue;
        if (comm.empty() || commandName(pid) == comm) found.push_back(pid);
    }
    std::sort(found.begin(), found.end());
    return found;
}

pid_t parentOf(pid_t pid) {
    const std::vector<std::string> f = statFields(pid);
    return f.size() > 1 ? std::atoi(f[1].c_str()) : -1;
}

std::string commandName(pid_t pid) {
    std::string name = readFile("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

std::string environOf(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
    const std::string key = name + "=";
    std::string var;
    while (std::getline(in, var, '\0'))
        if (var.rfind(key, 0) == 0) return var.substr(key.size());
    return "";
}

bool alive(pid_t pid) {
    const std::vector<std::string> f = statFields(pid);
    return !f.empty() && f[0] != "Z" && f[0] != "X";
}

bool waitGone(const std::vector<pid_t>& pids, const std::vector<Proc*>& procs, double seconds) {
    return waitUntil(
        procs,
        [&pids] {
            return std::none_of(pids.begin(), pids.end(), [](pid_t p) { return alive(p); });
        },
        seconds);
}

bool stopped(pid_t pid) {
    const std::vector<std::string> f = statFields(pid);
    return !f.empty() && f[0] == "T";
}

namespace {

long statusKiB(pid_t pid, const char* field) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find(field);
    if (at == std::string::npos) return -1;
    return std::atol(status.c_str() + at + std::strlen(field));
}

}  // namespace

long residentKiB(pid_t pid) { return statusKiB(pid, "VmRSS:"); }
long peakResidentKiB(pid_t pid) { return statusKiB(pid, "VmHWM:"); }

double cpuSeconds(pid_t pid) {
    // utime and stime, fields 14 and 15 of /proc/PID/stat, in clock ticks.
    const std::vector<std::string> f = statFields(pid);
    if (f.size() < 13) return -1;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / ticks;
}

// ---- private folders ----------------------------------------------------

TempDir::TempDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace xkit
