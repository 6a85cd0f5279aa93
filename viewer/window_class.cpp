#include "window_class.h"

// clang-format off
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>
// clang-format on

#include <cstring>

namespace {

// Whether a window manager holds the window: ICCCM's WM_STATE, which the
// manager puts on a window it manages, and takes off or sets to
// WithdrawnState once it lets the window go.
bool managed(Display* display, Window window, Atom wm_state) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    const bool held = XGetWindowProperty(display, window, wm_state, 0, 2, False, wm_state, &type,
                                         &format, &items, &left, &data) == Success &&
                      type == wm_state && format == 32 && items >= 1 &&
                      reinterpret_cast<long*>(data)[0] != WithdrawnState;
    if (data != nullptr) XFree(data);
    return held;
}

}  // namespace

void setWindowClass(const char* program) {
    Display* display = glXGetCurrentDisplay();
    const Window window = glXGetCurrentDrawable();
    if (display == nullptr || window == 0) return;
    const char* slash = program != nullptr ? std::strrchr(program, '/') : nullptr;
    XClassHint hint;
    hint.res_name = const_cast<char*>(slash != nullptr ? slash + 1 : program);
    hint.res_class = const_cast<char*>(kWindowClass);
    XSetClassHint(display, window, &hint);

    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    const bool held = managed(display, window, wm_state);
    XWithdrawWindow(display, window, DefaultScreen(display));
    // The window is not to be mapped again until the manager has let it
    // go; a manager that never says so is given two seconds.
    const timespec tick{0, 1000 * 1000};
    for (int ms = 0; held && ms < 2000 && managed(display, window, wm_state); ++ms)
        nanosleep(&tick, nullptr);
    XMapWindow(display, window);
    XFlush(display);
}
