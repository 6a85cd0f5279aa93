// gtest (through support.h) before any X header: Xlib's macros (None, Bool)
// break its templates.
// clang-format off
#include "support.h"
#include "desktop.h"
// clang-format on

#include <X11/Xatom.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace orrery {

namespace {

// A program of the desktop that this machine may lack.
bool installed(const char* path) { return access(path, X_OK) == 0; }

// What a process said last on standard error, for a reason: its first line.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A window manager that has taken the screen says so on the root window
// (_NET_SUPPORTING_WM_CHECK, the EWMH sign).
bool managerRuns(Display* dpy) {
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    const bool found =
        XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type,
                           &format, &items, &left, &data) == Success &&
        items == 1;
    if (data != nullptr) XFree(data);
    return found;
}

// The window whose child `w` is, or 0 when `w` is gone.
Window parentOf(Display* dpy, Window w) {
    xkit::Tree t;
    return xkit::queryTree(dpy, w, &t) ? t.parent : 0;
}

// Whether the window manager frames a window mapped now, and has put the
// frame away again once the window went. The sign on the root goes up early
// in openbox's start; events that come in while the rest of it runs (its
// fonts, a second or more where their cache is stale) wait in its queue
// until the next one arrives, so a window mapped then stays unmapped. A
// small window of ours is mapped again every half second until it is
// framed: each request wakes the manager, and one that is answered shows
// that its loop runs.
bool framesWindows(Display* dpy, const std::function<bool()>& gone) {
    const Window root = DefaultRootWindow(dpy);
    const Window probe = XCreateSimpleWindow(dpy, root, 0, 0, 16, 16, 0, 0, 0);
    Window frame = root;
    double asked = 0;
    const bool framed = xkit::waitUntil(
        [&] {
            if (xkit::now() - asked > 0.5) {
                XMapWindow(dpy, probe);
                XSync(dpy, False);
                asked = xkit::now();
            }
            frame = parentOf(dpy, probe);
            return frame != root || gone();
        },
        kDeadline);
    XDestroyWindow(dpy, probe);
    XSync(dpy, False);
    return framed && frame != root && frame != 0 && !gone() &&
           xkit::waitUntil([&] { return !xkit::topLevelExists(dpy, frame) || gone(); },
                           kDeadline) &&
           !gone();
}

// The MIT-MAGIC-COOKIE-1 of an authority file's first entry, "" when it
// has none. An entry is a family (a bare number) and four counted fields,
// the address, the display number, the kind and the cookie, each a
// big-endian length and its bytes.
std::string cookieIn(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 2;
    std::string field[4];
    for (std::string& f : field) {
        if (at + 2 > all.size()) return "";
        const size_t n = static_cast<size_t>(static_cast<unsigned char>(all[at])) << 8 |
                         static_cast<unsigned char>(all[at + 1]);
        if (at + 2 + n > all.size()) return "";
        f = all.substr(at + 2, n);
        at += 2 + n;
    }
    return field[2] == "MIT-MAGIC-COOKIE-1" ? field[3] : "";
}

}  // namespace

const std::vector<Desk>& everyDesk() {
    static const std::vector<Desk> all = {Desk::Bare, Desk::Openbox, Desk::Weston, Desk::Mutter};
    return all;
}

std::string deskName(Desk d) {
    switch (d) {
        case Desk::Bare:
            return "Bare";
        case Desk::Openbox:
            return "Openbox";
        case Desk::Weston:
            return "Weston";
        case Desk::Mutter:
            return "Mutter";
    }
    return "";
}

Desktop& Desktop::operator=(Desktop&& o) noexcept {
    if (this != &o) {
        stop();
        desk_ = o.desk_;
        server_ = std::move(o.server_);
        manager_ = std::move(o.manager_);
        runtime_ = std::move(o.runtime_);
        name_ = std::move(o.name_);
        why_ = std::move(o.why_);
        hold_ = std::exchange(o.hold_, -1);
    }
    return *this;
}

bool Desktop::fail(const std::string& why) {
    why_ = why;
    stop();
    return false;
}

bool Desktop::start(Desk d) {
    stop();
    desk_ = d;
    why_.clear();
    if (d == Desk::Weston) return startWeston();
    if (d == Desk::Mutter) return startMutter();
    if (!server_.start()) return fail("the X server did not start: " + server_.why());
    name_ = server_.name();
    return d == Desk::Openbox ? startOpenbox() : true;
}

bool Desktop::startOpenbox() {
    if (!installed("/usr/bin/openbox")) return fail("openbox is not installed");
    // No session manager; the packaged configuration.
    if (!manager_.start({"/usr/bin/openbox", "--sm-disable"}, {"DISPLAY=" + name_}))
        return fail("openbox cannot run: " + manager_.why());
    Display* dpy = xkit::connect(name_);
    if (dpy == nullptr) return fail("cannot open " + name_);
    const bool up =
        xkit::waitUntil([&] { return managerRuns(dpy) || manager_.exited(); }, kDeadline) &&
        managerRuns(dpy) && framesWindows(dpy, [&] { return manager_.exited(); });
    XCloseDisplay(dpy);
    if (!up) return fail("openbox did not take the screen: " + firstLine(manager_.err()));
    return true;
}

bool Desktop::startWeston() {
    for (const char* p : {"/usr/bin/weston", "/usr/bin/Xwayland"})
        if (!installed(p)) return fail(std::string(p) + " is not installed");
    // No configuration of the machine's, and no idle timeout; its Xwayland
    // takes the first free display number.
    return startCompositor({"/usr/bin/weston", "--backend=headless-backend.so", "--xwayland",
                            "--no-config", "--socket=orrery-" + std::to_string(getpid()),
                            "--idle-time=0", "--width=" + std::to_string(xkit::kScreenWidth),
                            "--height=" + std::to_string(xkit::kScreenHeight)},
                           {}, "xserver listening on display ") &&
           holdServer();
}

bool Desktop::startMutter() {
    for (const char* p : {"/usr/bin/mutter", "/usr/bin/dbus-run-session", "/usr/bin/Xwayland"})
        if (!installed(p)) return fail(std::string(p) + " is not installed");
    // It puts its X sockets where every X server does, but unlike them
    // never makes the folder.
    const char* sockets = "/tmp/.X11-unix";
    if (mkdir(sockets, 01777) == 0) chmod(sockets, 01777);
    if (access(sockets, W_OK) != 0) return fail(std::string(sockets) + " is not writable");
    // A session bus of its own, which it needs. It has no idle timeout of
    // its own (blanking is the settings daemon's, which is not started).
    // GDM's flag moves its Xwayland's numbers from :0 up to :1024 up, away
    // from the numbers of the desktops people sit at.
    return startCompositor(
               {"/usr/bin/dbus-run-session", "--", "/usr/bin/mutter", "--headless", "--wayland",
                "--wayland-display=orrery-" + std::to_string(getpid()), "--virtual-monitor",
                std::to_string(xkit::kScreenWidth) + "x" + std::to_string(xkit::kScreenHeight)},
               {"RUNNING_UNDER_GDM=1"}, "Using public X11 display ") &&
           admitThisUser() && holdServer();
}

// Mutter's Xwayland takes only clients that show the cookie it keeps in
// the runtime folder, which reaches the programs that mutter starts
// through XAUTHORITY. Shown once, the cookie lets this user's local
// clients in without one, as `xhost +si:localuser:USER` does, so that the
// tests and the programs connect as they do everywhere else.
bool Desktop::admitThisUser() {
    std::string cookie;
    std::error_code no;
    for (const auto& entry : std::filesystem::directory_iterator(runtime_->path(), no))
        if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0)
            cookie = cookieIn(entry.path().string());
    if (cookie.empty()) return fail("mutter left no cookie for its Xwayland");
    static char kind[] = "MIT-MAGIC-COOKIE-1";
    XSetAuthorization(kind, sizeof kind - 1, cookie.data(), static_cast<int>(cookie.size()));
    Display* dpy = xkit::connect(name_);
    XSetAuthorization(nullptr, 0, nullptr, 0);
    if (dpy == nullptr) return fail("mutter's Xwayland on " + name_ + " refused its own cookie");
    const passwd* me = getpwuid(geteuid());
    std::string user = me != nullptr ? me->pw_name : "";
    static char local[] = "localuser";
    XServerInterpretedAddress who{sizeof local - 1, static_cast<int>(user.size()), local,
                                  user.data()};
    XHostAddress host{FamilyServerInterpreted, static_cast<int>(sizeof who),
                      reinterpret_cast<char*>(&who)};
    XAddHost(dpy, &host);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

bool Desktop::startCompositor(const std::vector<std::string>& argv, std::vector<std::string> env,
                              const std::string& sign) {
    const std::string name = deskName(desk_);
    runtime_ = std::make_unique<xkit::TempDir>("orrery-" + name);
    if (runtime_->path().empty() || chmod(runtime_->path().c_str(), 0700) != 0)
        return fail("no runtime folder for " + name);
    // Its own socket and runtime folder, whatever session this runs in.
    for (const char* e : {"WAYLAND_DISPLAY=", "WAYLAND_SOCKET=", "DISPLAY="}) env.push_back(e);
    env.push_back("XDG_RUNTIME_DIR=" + runtime_->path());
    if (!manager_.start(argv, env)) return fail(name + " cannot run: " + manager_.why());
    std::string said;
    xkit::waitUntil(
        [&] {
            said = manager_.err();
            return said.find(sign) != std::string::npos || manager_.exited();
        },
        kDeadline);
    const size_t at = said.find(sign);
    if (at == std::string::npos)
        return fail(name + " named no X display: " +
                    firstLine(said.substr(said.rfind('\n', said.size() - 2) + 1)));
    name_ = said.substr(at + sign.size());
    name_ = name_.substr(0, name_.find_first_of(" ,\n"));
    return true;
}

// A raw connection, not Xlib's: Xlib would end this process should the
// server go first. Xwayland starts at the first connection. Its setup asks
// for no authorisation, as a local client's may; the server's answer says
// whether it took the client.
bool Desktop::holdServer() {
    const std::string path = "/tmp/.X11-unix/X" + name_.substr(1);
    const bool held =
        xkit::waitUntil(
            [&] {
                const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0) return false;
                sockaddr_un at{};
                at.sun_family = AF_UNIX;
                path.copy(at.sun_path, sizeof at.sun_path - 1);
                // Little-endian, protocol 11.0, no authorisation.
                const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
                unsigned char answer = 0;
                pollfd p{fd, POLLIN, 0};
                const bool taken =
                    connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
                    write(fd, setup, sizeof setup) == static_cast<ssize_t>(sizeof setup) &&
                    poll(&p, 1, 10000) == 1 && read(fd, &answer, 1) == 1 && answer == 1;
                if (!taken) {
                    close(fd);
                    return manager_.exited();
                }
                hold_ = fd;
                return true;
            },
            kDeadline) &&
        hold_ >= 0;
    return held || fail(deskName(desk_) + "'s Xwayland on " + name_ + " took no connection");
}

void Desktop::stop() {
    if (hold_ >= 0) close(hold_);
    hold_ = -1;
    // Asked first: a compositor then removes its X display's lock and
    // sockets, and mutter's session bus ends with it.
    const pid_t compositor = compositorPid();
    if (compositor > 0 && !manager_.exited()) {
        kill(compositor, SIGTERM);
        manager_.wait(10);
    }
    manager_.stop();
    server_.stop();
    runtime_.reset();
    name_.clear();
}

pid_t Desktop::serverPid() const {
    if (desk_ == Desk::Bare || desk_ == Desk::Openbox) return server_.process().pid();
    const std::vector<pid_t> x = xkit::descendants(manager_.pid(), "Xwayland");
    return x.empty() ? -1 : x.front();
}

pid_t Desktop::compositorPid() const {
    if (desk_ != Desk::Mutter) return manager_.pid();
    const std::vector<pid_t> m = xkit::descendants(manager_.pid(), "mutter");
    return m.empty() ? -1 : m.front();
}

std::vector<pid_t> Desktop::chain() const {
    std::vector<pid_t> c = {serverPid()};
    if (desk_ != Desk::Bare) c.push_back(compositorPid());
    return c;
}

}  // namespace orrery
