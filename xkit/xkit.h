// Test and tool kit for driving real X programs: a private Xvfb server,
// child processes with their output on pipes, windows found by title, real
// input through XTest, pixels read back from the server, PNG files.
//
// One header over four files, one per concern: process.cpp (children and
// /proc), server.cpp (Xvfb and connections), window.cpp (windows and
// input), image.cpp (pixels and PNG). Processes and servers end with their
// handles, so that a failed assertion leaves nothing running.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xkit {

// The viewer's window title, as the harness outside the tests (xdrive, the
// scripts through it, the benchmark) finds the window by. The tests keep a
// copy of their own, on purpose.
constexpr char kViewerTitle[] = "KORVELAN Tesh4 - MPI with OpenGL Processing";

// ---- child processes ----------------------------------------------------

// A child process. Move-only: the handle owns the process, and its
// destructor stops whatever of it still runs (see stopProc).
struct Proc {
    Proc() = default;
    Proc(Proc&& o) noexcept;
    Proc& operator=(Proc&& o) noexcept;
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;
    ~Proc();

    pid_t pid = -1;
    int out = -1;  // read end of the child's standard output, -1 once closed
    int err = -1;  // read end of the child's standard error, -1 once closed
    std::string outText;
    std::string errText;
    bool exited = false;
    int status = 0;  // as waitpid reports it, once exited
};

// Starts argv[0] (a path) with `env` added to this process's environment
// (each "NAME=value"; "NAME=" with nothing after it removes NAME). The
// child gets its own process group, so that a whole job can be signalled.
// False, with the reason on standard error, when it cannot be started: a
// failed exec is known before spawn returns.
bool spawn(Proc* p, const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Reads what the processes have written and reaps those that ended, waiting
// at most `ms` milliseconds for something to happen.
void pump(const std::vector<Proc*>& procs, int ms);

// Pumps until `done` holds or `seconds` pass; true when it held.
bool waitUntil(const std::vector<Proc*>& procs, const std::function<bool()>& done, double seconds);

// Waits for the process to end (pumping its output); true when it did.
bool waitExit(Proc* p, double seconds);

// Sends `sig` to the process, or to its whole process group. Once the
// process has been reaped its number may belong to someone else: the group
// is then signalled only while no process has that number.
void signalProc(const Proc& p, int sig, bool group = false);

// Kills the process, everything below it and its process group, and reaps
// it; once reaped, what is left of its group, by signalProc's rule.
void stopProc(Proc* p);

// The complete lines of a text (a trailing piece with no newline is left out).
std::vector<std::string> lines(const std::string& text);

// True once a process has no work left: its main thread sleeps in a system
// call and has not been woken over two looks. Use after XSync, so that
// every event sent to it has been delivered.
bool isQuiet(pid_t pid);

// The processes in the order their output flows (the X server, a viewer,
// then whatever forwards its output), all quiet; waits at most `seconds`.
// An X server that sleeps has written out every event it owed its clients.
bool waitQuiet(Display* dpy, const std::vector<pid_t>& chain, const std::vector<Proc*>& procs,
               double seconds);

// Processes below `root` (children, grandchildren, ...) whose command name
// (as /proc/PID/comm shows it) is `comm`, or all of them when `comm` is
// empty, in ascending pid order.
std::vector<pid_t> descendants(pid_t root, const std::string& comm);

// The parent of a process, or -1; and its command name as /proc/PID/comm
// shows it, or "".
pid_t parentOf(pid_t pid);
std::string commandName(pid_t pid);

// One variable of the environment a process was started with, or "" when
// it has none of that name.
std::string environOf(pid_t pid, const std::string& name);

// The process exists and has not ended (a zombie has ended).
bool alive(pid_t pid);

// Waits until none of the processes is alive; true when they all ended.
bool waitGone(const std::vector<pid_t>& pids, const std::vector<Proc*>& procs, double seconds);

// The process is stopped by a signal.
bool stopped(pid_t pid);

// Resident set size in KiB, now and at its peak so far; -1 when unknown.
long residentKiB(pid_t pid);
long peakResidentKiB(pid_t pid);

// User plus system CPU seconds the process has used.
double cpuSeconds(pid_t pid);

// A private folder under /tmp, removed with all it holds by the handle;
// path() is "" when it could not be made.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "xkit");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// ---- the X server -------------------------------------------------------

// Stopped by its destructor.
struct Server {
    Server() = default;
    Server(Server&&) = default;
    Server& operator=(Server&&) = default;
    ~Server();

    Proc proc;
    std::string name;  // ":N"
};

// Starts Xvfb on a display number it picks itself (never the user's), with
// one 24-bit screen of the given size; false when it did not come up.
bool startServer(Server* s, int width = 1600, int height = 1200);
void stopServer(Server* s);

// Opens a connection, or nullptr.
Display* connect(const std::string& name);

// ---- windows ------------------------------------------------------------

// Top-level windows with this exact title, mapped and viewable.
std::vector<Window> findWindows(Display* dpy, const std::string& title);

// Waits for `count` viewable windows with the title; returns them (fewer
// when the deadline passed).
std::vector<Window> waitWindows(Display* dpy, const std::string& title, size_t count,
                                const std::vector<Proc*>& procs, double seconds);

// The pid of the client that created the window, as the server knows it, or -1.
pid_t windowPid(Display* dpy, Window w);

struct Geometry {
    int x = 0, y = 0;  // position on the root window
    int width = 0, height = 0;
};
Geometry geometry(Display* dpy, Window w);

std::string title(Display* dpy, Window w);

void resizeWindow(Display* dpy, Window w, int width, int height);

// Asks the window's client to close it, as a window manager does.
void closeWindow(Display* dpy, Window w);

// ---- input --------------------------------------------------------------

// Puts the pointer over the window's centre and the keyboard focus on it.
void aim(Display* dpy, Window w);

// Types one character into the window (with Shift where the keymap needs
// it): press and release. False when the keymap has no key for it.
bool typeChar(Display* dpy, Window w, char c);

// Presses and releases one key given by its keysym (XK_Escape, XK_Left, ...).
bool tapKey(Display* dpy, Window w, unsigned long keysym);

// Presses or releases an X pointer button (1 left, 2 middle, 3 right, 4-7
// the wheel directions) with the pointer over the window's centre.
void button(Display* dpy, Window w, unsigned int number, bool press);

// ---- pixels -------------------------------------------------------------

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> px;  // row by row from the top
    Rgb at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

Rgb pixel(Display* dpy, Window w, int x, int y);
Image grab(Display* dpy, Window w);
bool savePng(const Image& img, const std::string& path);
// Reads an 8-bit RGB or RGBA PNG file; false when it cannot.
bool loadPng(const std::string& path, Image* img);

// The images side by side, left to right, top-aligned, on black.
Image sideBySide(const std::vector<Image>& images);

}  // namespace xkit
