/*
 * Runs child programs and a private X server, then looks at windows, sends them input and reads
 * their pixels. Everything that waits goes through waitUntil, which keeps calling pump; pump
 * drains the children's pipes into their text buffers and reaps those that exited, so a child does
 * not block on a full pipe while its Proc is in the list. Process state is read afresh from /proc
 * at each question, and a process that is gone reads as an empty file. On the X side, connect
 * comes first, because it installs the error handler that lets failed requests return to their
 * callers. Functions that send requests end with XSync, so the server has handled them on return.
 */
#include "xkit.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace xkit {

namespace {

// The monotonic clock keeps deadlines right when the system's time of day is changed during a
// wait.
double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void napMs(int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Reads what is there without blocking; closes the descriptor at its end.
void drain(int* fd, std::string* into) {
    char buf[65536];
    for (;;) {
        // The pipe is non-blocking, so EAGAIN means it is empty for now. That and EINTR leave the
        // descriptor open for the next pump; end of file or another error closes it and sets it to
        // -1, which pump skips.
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

// Takes the exit status without waiting: waitpid gives 0 while the child runs. A pid can be reaped
// only once, so `exited` guards against a second try, and `status` keeps the raw wait status.
void reap(Proc* p) {
    if (p->exited || p->pid <= 0) return;
    int st = 0;
    if (waitpid(p->pid, &st, WNOHANG) == p->pid) {
        p->exited = true;
        p->status = st;
    }
}

// A file that cannot be opened gives "", which is how callers notice that a process has gone.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fields of /proc/PID/stat after the command name: state is [0], ppid [1].
std::vector<std::string> statFields(pid_t pid) {
    const std::string s = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself hold spaces and parentheses, so the last ')' marks its end: "7
    // (a) b) S 1" gives "S" and "1".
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
    // Only the interruptible sleep "S" counts; a process in disk wait ("D") is still at work.
    const std::vector<std::string> f = statFields(pid);
    if (f.empty() || f[0] != "S") return false;
    const std::string status = readFile(base + "/status");
    // The name also occurs inside "nonvoluntary_ctxt_switches:", but the kernel prints the
    // voluntary line first, so the first match is the right one.
    const size_t at = status.find("voluntary_ctxt_switches:");
    if (at == std::string::npos) return false;
    *switches = std::atol(status.c_str() + at + std::strlen("voluntary_ctxt_switches:"));
    return true;
}

// In a new child: its own process group, and killed should the process that
// started it die first (a crashed test must not leave servers behind).
void orphanDies() {
    // The group lets signalProc and stopProc reach the child's own children through the negative
    // pid. The death signal stays set across execv for an ordinary program.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// An X error is reported and the caller goes on: Xlib's default handler
// would end the test process and leave its children running.
int reportXError(Display* dpy, XErrorEvent* e) {
    char text[256] = {};
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    std::fprintf(stderr, "xkit: X error: %s (request %d.%d)\n", text, e->request_code,
                 e->minor_code);
    return 0;
}

Window rootOf(Display* dpy) { return DefaultRootWindow(dpy); }

bool pressKeycode(Display* dpy, KeyCode code, bool shift) {
    if (code == 0) return false;  // the keymap has no key for it
    // Shift goes down before the key and comes up after it, so the server sees the key with the
    // modifier held and nothing stays pressed for the next key.
    const KeyCode shiftCode = XKeysymToKeycode(dpy, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(dpy, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(dpy, shiftCode, False, CurrentTime);
    XSync(dpy, False);
    return true;
}

}  // namespace

// ---- child processes ----------------------------------------------------

bool spawn(Proc* p, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    // Starts argv[0], which must be a path since execv does not search PATH. In `env`, "A=1" sets
    // A, "A=" removes it, and an entry without '=' is ignored. True means only that the fork
    // worked: if the program cannot be run, the child exits with 127 and the reason arrives in
    // errText.
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of other programs started later, which would
    // otherwise hold the pipes open and delay end of file. The copies made by dup2 do not carry
    // the flag, so the child keeps its 1 and 2.
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        orphanDies();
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
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::fprintf(stderr, "xkit: cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    // Parent and child both set the group, so it exists whichever of them runs first, and a signal
    // to the group right after this call finds it.
    setpgid(pid, pid);
    // With the write ends closed here, end of file comes once the child and its heirs have closed
    // theirs.
    close(out[1]);
    close(err[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    *p = Proc{};
    p->pid = pid;
    p->out = out[0];
    p->err = err[0];
    return true;
}

// Waits at most `ms` for output, then reads and reaps. With no open pipe there is nothing to poll,
// so it naps for at most 10 ms, which lets a caller notice an exit soon; `ms` of 0 does not wait.
void pump(const std::vector<Proc*>& procs, int ms) {
    std::vector<pollfd> fds;
    for (Proc* p : procs) {
        if (p->out >= 0) fds.push_back({p->out, POLLIN, 0});
        if (p->err >= 0) fds.push_back({p->err, POLLIN, 0});
    }
    if (!fds.empty())
        poll(fds.data(), fds.size(), ms);
    else if (ms > 0)
        napMs(std::min(ms, 10));
    for (Proc* p : procs) {
        if (p->out >= 0) drain(&p->out, &p->outText);
        if (p->err >= 0) drain(&p->err, &p->errText);
        reap(p);
    }
}

bool waitUntil(const std::vector<Proc*>& procs, const std::function<bool()>& done, double seconds) {
    const double end = now() + seconds;
    for (;;) {
        // The condition is tested after a pump and before the deadline, so it sees fresh output
        // and is tried at least once even when `seconds` is 0.
        pump(procs, 0);
        if (done()) return true;
        if (now() > end) return false;
        pump(procs, 10);
    }
}

bool waitExit(Proc* p, double seconds) {
    // The pipes may stay open in grandchildren; the exit itself is what
    // counts. What it wrote just before it is read by one more pump.
    if (!waitUntil({p}, [p] { return p->exited; }, seconds)) return false;
    pump({p}, 0);
    return true;
}

// A group may outlive its leader, so it is signalled even after the exit; a single pid is not,
// since once reaped its number may belong to another process.
void signalProc(const Proc& p, int sig, bool group) {
    if (p.pid <= 0) return;
    if (group)
        kill(-p.pid, sig);
    else if (!p.exited)
        kill(p.pid, sig);
}

void stopProc(Proc* p) {
    if (p->pid <= 0) return;
    // The descendants are listed while the parent still lives: after its death they are handed to
    // another parent and could not be traced from this pid. SIGKILL cannot be caught, so the
    // blocking waitpid ends.
    if (!p->exited) {
        // Launchers may put their children in groups of their own.
        for (pid_t child : descendants(p->pid, "")) kill(child, SIGKILL);
        kill(-p->pid, SIGKILL);
        int st = 0;
        waitpid(p->pid, &st, 0);
        p->exited = true;
        p->status = st;
    } else if (access(("/proc/" + std::to_string(p->pid)).c_str(), F_OK) != 0) {
        // Reaped already: what is left of its group keeps the number from
        // being reused, but a live process with that pid is someone else's.
        kill(-p->pid, SIGKILL);
    }
    // The last output is kept before closing. drain may already have closed a pipe and set it to
    // -1, hence the second test.
    if (p->out >= 0) drain(&p->out, &p->outText);
    if (p->err >= 0) drain(&p->err, &p->errText);
    if (p->out >= 0) close(p->out);
    if (p->err >= 0) close(p->err);
    p->out = p->err = -1;
}

// Only finished lines are returned: "a\n\nb" gives "a" and "", and "b" waits until its newline has
// come.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
        out.push_back(text.substr(from, nl - from));
        from = nl + 1;
    }
    return out;
}

// A process that woke and slept again between the two samples has a higher switch count, say 42
// after 41, and is not quiet. Equal counts 2 ms apart mean it stayed asleep.
bool isQuiet(pid_t pid) {
    long first = 0, second = 0;
    if (!sleepingInSyscall(pid, &first)) return false;
    napMs(2);
    return sleepingInSyscall(pid, &second) && first == second;
}

bool waitQuiet(Display* dpy, const std::vector<pid_t>& chain, const std::vector<Proc*>& procs,
               double seconds) {
    // Requests already sent are handled by the server first, so that their effects are part of
    // what is waited for.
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
    // A process stuck writing to a full pipe is asleep too; the pump before each test empties the
    // pipes of `procs`, so such a writer can go on. Counts of {10, 5} and then {10, 6} mean the
    // second process woke between the passes, and the wait continues.
    return waitUntil(
        procs,
        [&] {
            std::vector<long> a, b;
            return switches(&a) && switches(&b) && a == b;
        },
        seconds);
}

// Takes one snapshot of all parent links, then climbs from each process towards `root`. With 102
// started by 101 and 101 by 100, a search below 100 finds both; `root` itself is left out. An
// empty `comm` accepts every name. The kernel cuts command names to 15 characters, so a longer
// `comm` matches no ordinary program.
std::vector<pid_t> descendants(pid_t root, const std::string& comm) {
    std::vector<std::pair<pid_t, pid_t>> parent;  // (pid, ppid)
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
            const pid_t pid = std::atoi(e->d_name);
            const std::vector<std::string> f = statFields(pid);
            // A process may end between the directory read and this one; it then has no fields and
            // is left out.
            if (f.size() > 1) parent.emplace_back(pid, std::atoi(f[1].c_str()));
        }
        closedir(d);
    }
    std::vector<pid_t> found;
    for (const auto& [pid, ppid] : parent) {
        bool below = false;
        // The snapshot is not taken at one instant, so links may be inconsistent; the limit of 64
        // steps ends the climb even if they form a loop.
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
        std::string name = readFile("/proc/" + std::to_string(pid) + "/comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        if (comm.empty() || name == comm) found.push_back(pid);
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool alive(pid_t pid) {
    const std::vector<std::string> f = statFields(pid);
    // A zombie has finished running though its parent has not reaped it, so it counts as gone.
    // This lets waitGone succeed for processes that are not this program's to reap.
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
    // "T" is a stop by a signal such as SIGSTOP; the lower-case "t" of a stop under a tracer does
    // not count.
    return !f.empty() && f[0] == "T";
}

namespace {

// `field` includes its colon, and atol skips the padding after it and stops at the unit: "VmRSS:
// 5120 kB" gives 5120. The result is -1 when the line is absent, as for a process that is gone or
// a zombie, which has no memory left.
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
    // The first element is field 3 of the file, so fields 14 and 15 are at 11 and 12, and 13
    // elements are needed.
    if (f.size() < 13) return -1;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / ticks;
}

// ---- the X server -------------------------------------------------------

bool startServer(Server* s, int width, int height) {
    int fd[2];
    // A plain pipe, without close-on-exec: the server must inherit the write end, whose number is
    // passed to it as an argument.
    if (pipe(fd) != 0) return false;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -displayfd: the server picks a free display number and writes it here.
    const std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", std::to_string(fd[1]),
                                           "-screen",       "0",          screen,
                                           "-nolisten",     "tcp",        "-noreset"};
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        orphanDies();
        close(fd[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // Without this close, a server that died early would never give end of file here.
    close(fd[1]);
    *s = Server{};
    s->proc.pid = pid;
    std::string number;
    const double end = now() + 60;
    pollfd p{fd[0], POLLIN, 0};
    // The number arrives as text ended by a newline, so "42\n" becomes ":42". End of file, the
    // server's exit or 60 seconds also end the loop; with no digit read by then, the start has
    // failed and the process is killed.
    while (now() < end) {
        if (poll(&p, 1, 100) > 0) {
            char c = 0;
            const ssize_t n = read(fd[0], &c, 1);
            if (n <= 0 || c == '\n') break;
            number += c;
        }
        reap(&s->proc);
        if (s->proc.exited) break;
    }
    close(fd[0]);
    if (number.empty()) {
        stopProc(&s->proc);
        return false;
    }
    s->name = ":" + number;
    return true;
}

void stopServer(Server* s) {
    if (s->proc.pid <= 0) return;
    // SIGTERM comes first so that the server can remove its socket and lock file; only after 10
    // seconds is it killed. Setting the pid to -1 makes a second call do nothing.
    signalProc(s->proc, SIGTERM);
    if (!waitExit(&s->proc, 10)) stopProc(&s->proc);
    s->proc.pid = -1;
}

Display* connect(const std::string& name) {
    // The handler is one for the whole process, not for each display. With it in place, a failed
    // XGetImage or XGetWindowAttributes returns null or 0, which the code below tests.
    XSetErrorHandler(reportXError);
    return XOpenDisplay(name.c_str());
}

// ---- windows ------------------------------------------------------------

std::string title(Display* dpy, Window w) {
    char* name = nullptr;
    std::string t;
    // Xlib allocates the name, so it is copied and then freed with XFree. A window without a name
    // gives "".
    if (XFetchName(dpy, w, &name) && name != nullptr) t = name;
    if (name != nullptr) XFree(name);
    return t;
}

// Looks only at the root's direct children, not deeper. XQueryTree lists them bottom first, so the
// last match is the topmost. A window that closes during the loop fails the attribute request and
// is skipped.
std::vector<Window> findWindows(Display* dpy, const std::string& wanted) {
    std::vector<Window> found;
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, rootOf(dpy), &root, &parent, &kids, &n)) return found;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable) continue;
        if (title(dpy, kids[i]) == wanted) found.push_back(kids[i]);
    }
    if (kids != nullptr) XFree(kids);
    return found;
}

std::vector<Window> waitWindows(Display* dpy, const std::string& wanted, size_t count,
                                const std::vector<Proc*>& procs, double seconds) {
    std::vector<Window> found;
    waitUntil(
        procs,
        [&] {
            // Each try replaces the result, so after a timeout the caller gets the last search,
            // which may hold fewer than `count`.
            found = findWindows(dpy, wanted);
            return found.size() >= count;
        },
        seconds);
    return found;
}

pid_t windowPid(Display* dpy, Window w) {
    // The server knows which client made the window, and that client's pid.
    XResClientIdSpec query{};
    query.client = w;
    query.mask = XRES_CLIENT_ID_PID_MASK;
    long n = 0;
    XResClientIdValue* ids = nullptr;
    pid_t pid = -1;
    if (XResQueryClientIds(dpy, 1, &query, &n, &ids) == Success) {
        // Stops at the first usable pid; XResGetClientPid gives -1 for an entry that holds none.
        for (long i = 0; i < n && pid < 0; ++i) pid = XResGetClientPid(&ids[i]);
        XResClientIdsDestroy(n, ids);
    }
    return pid;
}

Geometry geometry(Display* dpy, Window w) {
    Geometry g;
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, w, &a);
    Window child = 0;
    // The attributes give a position relative to the parent, so the window's own origin is
    // translated to root coordinates instead, as aim needs them.
    XTranslateCoordinates(dpy, w, rootOf(dpy), 0, 0, &g.x, &g.y, &child);
    g.width = a.width;
    g.height = a.height;
    return g;
}

void resizeWindow(Display* dpy, Window w, int width, int height) {
    XResizeWindow(dpy, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(dpy, False);
}

void closeWindow(Display* dpy, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window.
    // It is only a request: the window may still be there on return, and stays if the client
    // ignores the message.
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XSync(dpy, False);
}

// ---- input --------------------------------------------------------------

void aim(Display* dpy, Window w) {
    // XTest moves the pointer in screen coordinates: a window at x 100 and 641 wide is hit at 100
    // + 320 = 420.
    const Geometry g = geometry(dpy, w);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), g.x + g.width / 2, g.y + g.height / 2,
                         CurrentTime);
    // Faked keys go to the focus window, so the focus is set before any key is sent. The window
    // must be viewable, or the server refuses with an error.
    XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
}

bool typeChar(Display* dpy, Window w, char c) {
    aim(dpy, w);
    // Latin-1 characters have keysyms equal to their codes; the unsigned cast keeps codes above
    // 127 from turning negative. 'A' is 0x41 while its key gives 'a', 0x61, without Shift, so
    // Shift is pressed.
    const KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(c));
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    // Shift is needed where the keysym sits at the shifted level of its key.
    const bool shift = XkbKeycodeToKeysym(dpy, code, 0, 0) != sym;
    return pressKeycode(dpy, code, shift);
}

bool tapKey(Display* dpy, Window w, unsigned long keysym) {
    aim(dpy, w);
    // No Shift is added, so a keysym from a key's shifted level acts as the unshifted one: XK_A
    // types "a".
    return pressKeycode(dpy, XKeysymToKeycode(dpy, keysym), false);
}

void button(Display* dpy, Window w, unsigned int number, bool press) {
    // Raised first, because the server gives the click to whatever window is on top under the
    // pointer. Press and release are separate calls, and a pressed button stays down until the
    // caller releases it.
    XRaiseWindow(dpy, w);
    aim(dpy, w);
    XTestFakeButtonEvent(dpy, number, press ? True : False, CurrentTime);
    XSync(dpy, False);
}

// ---- pixels -------------------------------------------------------------

namespace {

Rgb decode(XImage* img, int x, int y) {
    const unsigned long v = XGetPixel(img, x, y);
    // Moves a channel down to bit 0 and scales it to 0-255, whatever its width. For mask 0xf800
    // the shift is 11 and the maximum 31, so a value of 16 gives 16 * 255 / 31 = 131.
    auto channel = [v](unsigned long mask) {
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1UL) == 0) ++shift;
        const unsigned long max = mask >> shift;
        return static_cast<int>(((v & mask) >> shift) * 255UL / max);
    };
    return Rgb{channel(img->red_mask), channel(img->green_mask), channel(img->blue_mask)};
}

}  // namespace

Rgb pixel(Display* dpy, Window w, int x, int y) {
    XImage* img = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
    // The -1 channels cannot come from a real pixel, so callers can tell a failed read, such as a
    // point outside the window, from black.
    if (img == nullptr) return Rgb{-1, -1, -1};
    const Rgb c = decode(img, 0, 0);
    XDestroyImage(img);
    return c;
}

Image grab(Display* dpy, Window w) {
    Image out;
    const Geometry g = geometry(dpy, w);
    XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(g.width),
                            static_cast<unsigned>(g.height), AllPlanes, ZPixmap);
    if (img == nullptr) return out;
    out.width = g.width;
    out.height = g.height;
    out.px.reserve(static_cast<size_t>(g.width) * g.height);
    // Pixels are stored row by row from the top, left to right within each row.
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) out.px.push_back(decode(img, x, y));
    XDestroyImage(img);
    return out;
}

bool savePng(const Image& img, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, which then returns non-zero and takes
    // the cleanup branch. The null tests come first because png_jmpbuf needs a valid struct.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width),
                 static_cast<png_uint_32>(img.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One row is reused for the whole image, three bytes a pixel: the pixel at x = 2 fills bytes 6
    // to 8.
    std::vector<png_byte> row(static_cast<size_t>(img.width) * 3);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const Rgb c = img.at(x, y);
            row[static_cast<size_t>(x) * 3] = static_cast<png_byte>(c.r);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<png_byte>(c.g);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<png_byte>(c.b);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may be written only at the close, so a full disk can show up here and must
    // count as failure.
    return std::fclose(f) == 0;
}

}  // namespace xkit
