// gtest (through support.h) before any X header: Xlib's macros (None, Bool)
// break its templates.
// clang-format off
#include "support.h"
#include "desktop.h"
// clang-format on

#include <X11/Xatom.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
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

// The window whose child `w` is.
Window parentOf(Display* dpy, Window w) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n) == 0) return 0;
    if (children != nullptr) XFree(children);
    return parent;
}

bool isChildOfRoot(Display* dpy, Window w) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n) == 0) return false;
    const bool found = std::find(children, children + n, w) != children + n;
    if (children != nullptr) XFree(children);
    return found;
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
           xkit::waitUntil([&] { return !isChildOfRoot(dpy, frame) || gone(); }, kDeadline) &&
           !gone();
}

}  // namespace

const std::vector<Desk>& everyDesk() {
    static const std::vector<Desk> all = {Desk::Bare, Desk::Openbox, Desk::Weston};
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
    runtime_ = std::make_unique<xkit::TempDir>("orrery-weston");
    if (runtime_->path().empty() || chmod(runtime_->path().c_str(), 0700) != 0)
        return fail("no runtime folder for weston");
    // Its own socket and runtime folder, no configuration of the machine's,
    // and no idle timeout; its Xwayland takes the first free display number.
    const std::vector<std::string> argv = {"/usr/bin/weston",
                                           "--backend=headless-backend.so",
                                           "--xwayland",
                                           "--no-config",
                                           "--socket=orrery-" + std::to_string(getpid()),
                                           "--idle-time=0",
                                           "--width=1600",
                                           "--height=1200"};
    if (!manager_.start(argv, {"XDG_RUNTIME_DIR=" + runtime_->path(),
                               "WAYLAND_DISPLAY=", "WAYLAND_SOCKET=", "DISPLAY="}))
        return fail("weston cannot run: " + manager_.why());
    const std::string sign = "xserver listening on display ";
    std::string said;
    xkit::waitUntil(
        [&] {
            said = manager_.err();
            return said.find(sign) != std::string::npos || manager_.exited();
        },
        kDeadline);
    const size_t at = said.find(sign);
    if (at == std::string::npos)
        return fail("weston named no X display: " +
                    firstLine(said.substr(said.rfind('\n', said.size() - 2) + 1)));
    name_ = said.substr(at + sign.size());
    name_ = name_.substr(0, name_.find_first_of(" \n"));
    // Xwayland starts at the first connection.
    if (!holdServer()) return fail("weston's Xwayland on " + name_ + " took no connection");
    return true;
}

// A raw connection, not Xlib's: Xlib would end this process should the
// server go first. Its setup asks for no authorisation, as a local client's
// may; the server's answer says whether it took the client.
bool Desktop::holdServer() {
    const std::string path = "/tmp/.X11-unix/X" + name_.substr(1);
    return xkit::waitUntil(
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
}

void Desktop::stop() {
    if (hold_ >= 0) close(hold_);
    hold_ = -1;
    // Asked first: weston then removes its X display's lock and sockets.
    if (manager_.pid() > 0 && !manager_.exited()) {
        manager_.signal(SIGTERM);
        manager_.wait(10);
    }
    manager_.stop();
    server_.stop();
    runtime_.reset();
    name_.clear();
}

pid_t Desktop::serverPid() const {
    if (desk_ != Desk::Weston) return server_.process().pid();
    const std::vector<pid_t> x = xkit::descendants(manager_.pid(), "Xwayland");
    return x.empty() ? -1 : x.front();
}

std::vector<pid_t> Desktop::chain() const {
    std::vector<pid_t> c = {serverPid()};
    if (desk_ != Desk::Bare) c.push_back(manager_.pid());
    return c;
}

}  // namespace orrery
