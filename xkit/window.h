// Windows found in a server's tree (by a test of them, or by the process
// that made them), their properties and geometry, and a press and a close
// as a person or a window manager gives them, through XTest.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace xkit {

// What the server says of a window's place in the tree: its parent and its
// children, bottom of the stack first. The one reader of the tree: every
// walk of it goes through here. False when the window is gone.
struct Tree {
    Window root = 0, parent = 0;
    std::vector<Window> children;
};
bool queryTree(Display* dpy, Window w, Tree* tree);

// Viewable windows that `wanted` holds for, anywhere in the tree (inside a
// window manager's frame as well), the top of the stack first: the one a
// person sees. Under a window manager (an owner of the screen's WM_Sn), only
// the windows it manages (WM_STATE), never a frame, whatever it carries. A
// window that goes away during the search is passed over, and is no error.
std::vector<Window> windowsWhere(Display* dpy, const std::function<bool(Window)>& wanted);

// The pid of the client that created the window, as the server knows it, or -1.
pid_t windowPid(Display* dpy, Window w);

// A viewable window with a title that the process `pid` created, or a
// process it started at any depth (a program run under time, strace or a
// shell), found as windowsWhere finds them (the topmost of them), or 0.
Window windowOf(Display* dpy, pid_t pid);

// Whether a window manager runs on the screen: it owns the screen's WM_Sn
// selection, as the ICCCM has a manager say so. The one sign the kit and
// the harness go by.
bool windowManagerRuns(Display* dpy);

// A window's property as the server gives it: its type, its format (8, 16
// or 32 bits an item) and its items, in Xlib's layout (32-bit items each
// in a long).
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    std::string bytes;
};

// Reads at most `longs` 32-bit units of the property `name` of type `type`
// (AnyPropertyType for any); false when the window has no such property.
// The one reader of properties. A window that is gone is an X error, the
// caller's handler's to take.
bool readProperty(Display* dpy, Window w, const char* name, Atom type, long longs, Property* p);

// The window is on the server still, wherever it lies in the tree.
bool windowExists(Display* dpy, Window w);

struct Geometry {
    int x = 0, y = 0;  // position on the root window
    int width = 0, height = 0;
};
Geometry geometry(Display* dpy, Window w);

std::string title(Display* dpy, Window w);

// Asks the window's client to close it, as a window manager's close button
// does (WM_DELETE_WINDOW).
void closeWindow(Display* dpy, Window w);

// Input, through XTest.

// Puts the pointer over the window's centre. Nothing else: no focus and no
// restacking by Xlib calls, which window managers and Xwayland may refuse
// or undo. On a server of the kit's, the keyboard's focus follows the
// pointer (the server's default); under a window manager, it is the
// manager's to give.
void aim(Display* dpy, Window w);

// Presses or releases an X pointer button (1 left, 2 middle, 3 right, 4-7
// the wheel directions) with the pointer over the window's centre.
void button(Display* dpy, Window w, unsigned int number, bool press);

}  // namespace xkit
