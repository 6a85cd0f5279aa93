// Windows found in the server's tree, their properties and geometry, and
// a press and a close through XTest.
#include "window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "proc/process.h"
#include "proc/procfs.h"

namespace xkit {

namespace {

Window rootOf(Display* dpy) { return DefaultRootWindow(dpy); }

}  // namespace

bool queryTree(Display* dpy, Window w, Tree* tree) {
    Window* kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &tree->root, &tree->parent, &kids, &n)) return false;
    tree->children.assign(kids, kids + n);
    if (kids != nullptr) XFree(kids);
    return true;
}

std::string title(Display* dpy, Window w) {
    char* name = nullptr;
    std::string t;
    if (XFetchName(dpy, w, &name) && name != nullptr) t = name;
    if (name != nullptr) XFree(name);
    return t;
}

namespace {

// Errors about windows that went away while the tree was read (a window
// closing meanwhile) are passed over; any other goes on to the handler
// that was in place.
XErrorHandler outerHandler = nullptr;

int passOverGone(Display* dpy, XErrorEvent* e) {
    if (e->error_code == BadWindow || e->error_code == BadDrawable) return 0;
    return outerHandler != nullptr ? outerHandler(dpy, e) : 0;
}

// The viewable windows below `parent` that `wanted` accepts, top of the
// stack first (the order a person sees them in), anywhere in the tree:
// inside a window manager's frame as well. A frame may carry its client's
// title (Debian 13's mutter draws its frames in a client of their own,
// which does): what is accepted inside an accepted window, the client in
// its frame, is taken in its place, and a frame whose client is not yet
// shown is not taken at all. True when anything below `parent` is accepted,
// shown or not.
bool walk(Display* dpy, Window parent, const std::function<bool(Window)>& wanted,
          std::vector<Window>* found) {
    Tree t;
    if (!queryTree(dpy, parent, &t)) return false;  // gone meanwhile
    bool any = false;
    for (auto kid = t.children.rbegin(); kid != t.children.rend(); ++kid) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy, *kid, &a)) continue;
        const bool inside = walk(dpy, *kid, wanted, found);
        const bool self = wanted(*kid);
        if (self && !inside && a.map_state == IsViewable) found->push_back(*kid);
        any = any || self || inside;
    }
    return any;
}

// A window that the window manager manages carries WM_STATE; its frame,
// whatever it carries (a title, even), does not.
bool hasWmState(Display* dpy, Window w) {
    Property p;
    return readProperty(dpy, w, "WM_STATE", XInternAtom(dpy, "WM_STATE", False), 2, &p);
}

}  // namespace

std::vector<Window> windowsWhere(Display* dpy, const std::function<bool(Window)>& wanted) {
    XSync(dpy, False);
    outerHandler = XSetErrorHandler(passOverGone);
    std::vector<Window> found;
    // Under a window manager, a client's window once it manages it.
    const bool clientsOnly = windowManagerRuns(dpy);
    walk(
        dpy, rootOf(dpy),
        [&](Window w) { return wanted(w) && (!clientsOnly || hasWmState(dpy, w)); }, &found);
    XSync(dpy, False);  // the errors of the walk, while they are still passed over
    XSetErrorHandler(outerHandler);
    // The tree changes while it is walked: a window that the manager frames
    // meanwhile is met once among the root's children, as they were, and
    // again inside its frame. It counts once, where it was met first.
    std::vector<Window> once;
    for (const Window w : found)
        if (std::find(once.begin(), once.end(), w) == once.end()) once.push_back(w);
    return once;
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
        for (long i = 0; i < n && pid < 0; ++i) pid = XResGetClientPid(&ids[i]);
        XResClientIdsDestroy(n, ids);
    }
    return pid;
}

namespace {

// `pid` is `root` or one of the processes below it, at any depth.
bool isOrBelow(pid_t pid, pid_t root) {
    for (int hops = 0; pid > 1 && hops < 64; ++hops, pid = proc::parentOf(pid))
        if (pid == root) return true;
    return false;
}

}  // namespace

Window windowOf(Display* dpy, pid_t pid) {
    if (pid <= 0) return 0;
    const std::vector<Window> found = windowsWhere(
        dpy, [&](Window w) { return !title(dpy, w).empty() && isOrBelow(windowPid(dpy, w), pid); });
    return found.empty() ? 0 : found.front();
}

bool windowManagerRuns(Display* dpy) {
    const std::string name = "WM_S" + std::to_string(DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False)) != None;
}

bool readProperty(Display* dpy, Window w, const char* name, Atom type, long longs, Property* p) {
    unsigned long left = 0;
    unsigned char* data = nullptr;
    *p = Property{};
    const bool read =
        XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, longs, False, type, &p->type,
                           &p->format, &p->items, &left, &data) == Success &&
        p->type != None && (type == AnyPropertyType || p->type == type);
    if (read && data != nullptr) {
        const size_t each = p->format == 32 ? sizeof(long) : static_cast<size_t>(p->format / 8);
        p->bytes.assign(reinterpret_cast<const char*>(data), p->items * each);
    }
    if (data != nullptr) XFree(data);
    return read;
}

bool windowExists(Display* dpy, Window w) {
    XSync(dpy, False);
    outerHandler = XSetErrorHandler(passOverGone);
    XWindowAttributes a{};
    const bool there = XGetWindowAttributes(dpy, w, &a) != 0;
    XSetErrorHandler(outerHandler);
    return there;
}

Geometry geometry(Display* dpy, Window w) {
    Geometry g;
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, w, &a);
    Window child = 0;
    XTranslateCoordinates(dpy, w, rootOf(dpy), 0, 0, &g.x, &g.y, &child);
    g.width = a.width;
    g.height = a.height;
    return g;
}

void closeWindow(Display* dpy, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XSync(dpy, False);
}

// ---- input --------------------------------------------------------------

void aim(Display* dpy, Window w) {
    const Geometry g = geometry(dpy, w);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), g.x + g.width / 2, g.y + g.height / 2,
                         CurrentTime);
    XSync(dpy, False);
}

void button(Display* dpy, Window w, unsigned int number, bool press) {
    aim(dpy, w);
    XTestFakeButtonEvent(dpy, number, press ? True : False, CurrentTime);
    XSync(dpy, False);
}

}  // namespace xkit
