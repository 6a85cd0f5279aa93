// gtest (through support.h) before any X header: Xlib's macros (None, Bool)
// break its templates.
// clang-format off
#include "built.h"
#include "support.h"
#include "desktop.h"
#include "proc/process.h"
#include "proc/procfs.h"
#include "proc/tempdir.h"
#include "proc_drive.h"
// clang-format on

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
    const bool framed = proc::waitUntil(
        [&] {
            if (proc::now() - asked > 0.5) {
                XMapWindow(dpy, probe);
                XSync(dpy, False);
                asked = proc::now();
            }
            frame = parentOf(dpy, probe);
            return frame != root || gone();
        },
        kDeadline);
    XDestroyWindow(dpy, probe);
    XSync(dpy, False);
    return framed && frame != root && frame != 0 && !gone() &&
           proc::waitUntil([&] { return !xkit::topLevelExists(dpy, frame) || gone(); },
                           kDeadline) &&
           !gone();
}

// The cookie in an Xauthority file, "" when it has none.
std::string cookieOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return xkit::cookieIn(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

}  // namespace

const std::vector<DeskRow>& everyDeskRow() {
    // clang-format off
    static const std::vector<DeskRow> rows = {
        // name      programs
        //           start                    as asked  own stacking
        //           the manager's app name and class properties   compositor below
        {"Bare",    {},
                    &Desktop::startBare,     true,     false,
                    nullptr,        nullptr,                       nullptr},
        {"Openbox", {"/usr/bin/openbox"},
                    &Desktop::startOpenbox,  false,    false,
                    "_OB_APP_NAME", "_OB_APP_CLASS",               nullptr},
        {"Weston",  {"/usr/bin/weston", "/usr/bin/Xwayland"},
                    &Desktop::startWeston,   false,    true,
                    nullptr,        nullptr,                       nullptr},
        {"Mutter",  {"/usr/bin/mutter", "/usr/bin/dbus-run-session", "/usr/bin/Xwayland"},
                    &Desktop::startMutter,   false,    false,
                    nullptr,        nullptr,                       "mutter"},
    };
    // clang-format on
    return rows;
}

const std::vector<Desk>& everyDesk() {
    static const std::vector<Desk> all = [] {
        std::vector<Desk> v;
        for (const DeskRow& r : everyDeskRow()) v.push_back(&r);
        return v;
    }();
    return all;
}

Desk bareDesk() { return &everyDeskRow().front(); }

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
    const DeskRow& row = deskRow(d);
    for (const char* p : row.programs)
        if (!installed(p)) return fail(std::string(p) + " is not installed");
    return (this->*row.start)();
}

bool Desktop::startBare() {
    // Without the smart scheduler: its timer (a SIGALRM every 5 ms) can stay
    // armed after a busy spell on a loaded machine while the server has
    // nothing left to do, and a server woken 200 times a second never looks
    // quiet (waitQuiet). The one-by-one scheduler has no timer.
    if (!server_.start(xkit::kScreenWidth, xkit::kScreenHeight, {"-dumbSched"}))
        return fail("the X server did not start: " + server_.why());
    name_ = server_.name();
    return true;
}

bool Desktop::startOpenbox() {
    if (!startBare()) return false;
    // No session manager; the packaged configuration.
    if (!manager_.start({"/usr/bin/openbox", "--sm-disable"}, {"DISPLAY=" + name_}))
        return fail("openbox cannot run: " + manager_.why());
    Display* dpy = xkit::connect(name_);
    if (dpy == nullptr) return fail("cannot open " + name_);
    const bool up =
        proc::waitUntil([&] { return xkit::windowManagerRuns(dpy) || manager_.exited(); },
                        kDeadline) &&
        xkit::windowManagerRuns(dpy) && framesWindows(dpy, [&] { return manager_.exited(); });
    XCloseDisplay(dpy);
    if (!up) return fail("openbox did not take the screen: " + firstLine(manager_.err()));
    return true;
}

bool Desktop::startWeston() {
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
    // It puts its X sockets where every X server does, but unlike them
    // never makes the folder.
    const char* sockets = xkit::kSocketFolder;
    if (mkdir(sockets, 01777) == 0) chmod(sockets, 01777);
    if (access(sockets, W_OK) != 0) return fail(std::string(sockets) + " is not writable");
    // A session bus of its own, which it needs, listening in its runtime
    // folder (session-bus.conf). It has no idle timeout of its own
    // (blanking is the settings daemon's, which is not started). GDM's flag
    // moves its Xwayland's numbers from :0 up to :1024 up, away from the
    // numbers of the desktops people sit at.
    return startCompositor(
               {"/usr/bin/dbus-run-session", std::string("--config-file=") + built::kSessionBus,
                "--", "/usr/bin/mutter", "--headless", "--wayland",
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
            cookie = cookieOf(entry.path().string());
    if (cookie.empty()) return fail("mutter left no cookie for its Xwayland");
    std::string kind = xkit::kCookieKind;  // Xlib's argument is not const
    XSetAuthorization(kind.data(), static_cast<int>(kind.size()), cookie.data(),
                      static_cast<int>(cookie.size()));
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
    runtime_ = std::make_unique<proc::TempDir>(proc::markedPrefix("orrery-" + name));
    if (runtime_->path().empty() || chmod(runtime_->path().c_str(), 0700) != 0)
        return fail("no runtime folder for " + name);
    // Its own socket and runtime folder, whatever session this runs in.
    for (const char* e : {"WAYLAND_DISPLAY=", "WAYLAND_SOCKET=", "DISPLAY="}) env.push_back(e);
    env.push_back("XDG_RUNTIME_DIR=" + runtime_->path());
    if (!manager_.start(argv, env)) return fail(name + " cannot run: " + manager_.why());
    std::string said;
    proc::waitUntil(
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
    const std::string path = xkit::socketPath(name_);
    const bool held =
        proc::waitUntil(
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

// The kit's own server where the desk started one; otherwise the
// compositor's Xwayland.
pid_t Desktop::serverPid() const {
    if (server_.process().pid() > 0) return server_.process().pid();
    const std::vector<pid_t> x = proc::descendants(manager_.pid(), "Xwayland");
    return x.empty() ? -1 : x.front();
}

pid_t Desktop::compositorPid() const {
    const char* below = desk_ != nullptr ? desk_->compositorBelow : nullptr;
    if (below == nullptr) return manager_.pid();
    const std::vector<pid_t> m = proc::descendants(manager_.pid(), below);
    return m.empty() ? -1 : m.front();
}

std::vector<pid_t> Desktop::chain() const {
    std::vector<pid_t> c = {serverPid()};
    if (manager_.pid() > 0) c.push_back(compositorPid());
    return c;
}

}  // namespace orrery
