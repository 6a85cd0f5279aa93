// The X kit's half that drives windows and programs for the tests, the
// benchmark and xdrive, and that nothing shipped needs: windows found and
// waited for by title, keys typed into them, a window resized, processes
// waited quiet or gone, a program run to its end, a PNG file read back. In
// the kit's namespace, so that a call reads as one of the kit's, and in an
// inline namespace of its own (xkit::drive), by which a program's symbol
// table shows whether it holds any of it.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "xkit.h"

namespace xkit {
inline namespace drive {

// ---- windows

// Viewable windows with this exact title, anywhere in the tree (inside a
// window manager's frame as well), the top of the stack first: the one a
// person sees. Under a window manager (an owner of the screen's WM_Sn), only
// the windows it manages (WM_STATE), never a frame, whatever title it
// carries. A window that goes away during the search is passed over, and
// is no error.
std::vector<Window> findWindows(Display* dpy, const std::string& title);

// Waits (pumping) for `count` viewable windows with the title; returns
// them (fewer when the deadline passed).
std::vector<Window> waitWindows(Display* dpy, const std::string& title, size_t count,
                                double seconds);

void resizeWindow(Display* dpy, Window w, int width, int height);

// Of these windows, the one highest in the stack, each counted where its
// top-level window (a window manager's frame, or itself) lies among the
// root's children; 0 when none of them is there.
Window topmostOf(Display* dpy, const std::vector<Window>& windows);

// A top-level window of that id is on the server (mapped or not).
bool topLevelExists(Display* dpy, unsigned long window);

// How a window is made to go: its client is asked to close it, as a window
// manager's close button does (the kit's closeWindow), or this client
// destroys it, as xdotool's windowclose does.
enum class Close { Ask, Destroy };
void closeWindow(Display* dpy, Window w, Close how);

// The colour of one pixel of the window; -1s when it cannot be read.
Rgb pixel(Display* dpy, Window w, int x, int y);

// ---- errors

// Keeps every X error from here on, unwritten, for takeXErrors; or, with
// `keep` false, writes them on standard error again.
void keepXErrors(bool keep);

// The errors kept since the last call, oldest first.
std::vector<XError> takeXErrors();

// ---- Xauthority

// The cookie of the first MIT-MAGIC-COOKIE-1 entry of a file's bytes; ""
// when it has none, or is cut short.
std::string cookieIn(const std::string& bytes);

// ---- input, through XTest

// Types one character into the window (with Shift where the keymap needs
// it): press and release. False when the keymap has no key for it.
bool typeChar(Display* dpy, Window w, char c);

// Presses and releases one key given by its keysym (XK_Escape, XK_Left, ...).
bool tapKey(Display* dpy, Window w, unsigned long keysym);

// ---- processes

// The processes in the order their output flows (the X server, a viewer,
// then whatever forwards its output), all quiet (see isQuiet); pumps, and
// waits at most `seconds`. An X server that sleeps has written out every
// event it owed its clients.
bool waitQuiet(Display* dpy, const std::vector<pid_t>& chain, double seconds);

// Pumps until none of the processes is alive; true when they all ended.
bool waitGone(const std::vector<pid_t>& pids, double seconds);

// A program run to its end, with all it wrote.
struct Finished {
    bool ended = false;  // started, and ended within the time
    int status = 0;      // as waitpid reports it
    std::string out, err;
    // The exit status, or -1 when it did not end by exiting.
    int exitCode() const;
};

// Starts the program (as Process::start) and waits up to `seconds` for its
// end; one that has not ended by then is stopped.
Finished runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  double seconds);

// ---- pictures

// Reads an 8-bit RGB or RGBA PNG file; false when it cannot.
bool loadPng(const std::string& path, Image* img);

}  // namespace drive
}  // namespace xkit
