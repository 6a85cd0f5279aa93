#include "window_destroyed.h"

// clang-format off
#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetWireToEvent: Xlib's hook on events as they arrive
#include <unistd.h>
// clang-format on

#include <cstdio>

namespace {

Window own_window = 0;
bool destroyed = false;
void (*finish_process)() = nullptr;
Bool (*convert_event)(Display*, XEvent*, xEvent*) = nullptr;
int (*handle_error)(Display*, XErrorEvent*) = nullptr;

// Runs as Xlib reads the event off the connection, in the order the server
// sent it: ahead of the errors of the requests that came after the window
// went. The loop returns at its next pass. After a close, freeglut destroys
// the window itself as it shuts down, when there is no loop left to end.
Bool onDestroyNotify(Display* display, XEvent* event, xEvent* wire) {
    const Bool queued = convert_event(display, event, wire);
    if (event->xdestroywindow.window == own_window && !destroyed) {
        destroyed = true;
        if (glutGet(GLUT_INIT_STATE)) glutLeaveMainLoop();
    }
    return queued;
}

// A request the GL made of a window that is gone: the GL would go on with
// what the failed reply left undefined (a size, say), so the process ends
// here, as a closed window ends it. Xlib holds the connection meanwhile, so
// nothing here may use it: exit's handlers would, hence _exit.
int onXError(Display* display, XErrorEvent* error) {
    if (!destroyed) return handle_error(display, error);
    std::fflush(stdout);
    if (finish_process != nullptr) finish_process();
    _exit(0);
}

}  // namespace

void endOnWindowDestroyed(void (*finish)()) {
    Display* display = glXGetCurrentDisplay();
    own_window = glXGetCurrentDrawable();
    if (display == nullptr || own_window == 0) return;
    finish_process = finish;
    convert_event = XESetWireToEvent(display, DestroyNotify, onDestroyNotify);
    handle_error = XSetErrorHandler(onXError);
}
