#include "window_destroyed.h"

// clang-format off
#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetWireToEvent: Xlib's hook on events as they arrive
#include <X11/Xproto.h>   // the core requests' codes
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

// The core requests with a reply, which fills in values for its caller.
// clang-format off
const unsigned char kRepliedRequests[] = {
    X_GetWindowAttributes, X_GetGeometry, X_QueryTree, X_InternAtom, X_GetAtomName,
    X_GetProperty, X_ListProperties, X_GetSelectionOwner, X_GrabPointer, X_GrabKeyboard,
    X_QueryPointer, X_GetMotionEvents, X_TranslateCoords, X_GetInputFocus, X_QueryKeymap,
    X_QueryFont, X_QueryTextExtents, X_ListFonts, X_ListFontsWithInfo, X_GetFontPath,
    X_GetImage, X_ListInstalledColormaps, X_AllocColor, X_AllocNamedColor,
    X_AllocColorCells, X_AllocColorPlanes, X_QueryColors, X_LookupColor, X_QueryBestSize,
    X_QueryExtension, X_ListExtensions, X_GetKeyboardMapping, X_GetKeyboardControl,
    X_GetPointerControl, X_GetScreenSaver, X_ListHosts, X_SetPointerMapping,
    X_GetPointerMapping, X_SetModifierMapping, X_GetModifierMapping,
};
// clang-format on

// Whether a failed request left its caller with values that its reply
// would have filled in (a size, say): a core request with a reply, or any
// extension's, whose replies are not known here.
bool leftValuesUndefined(unsigned char request) {
    if (request >= 128) return true;
    for (const unsigned char r : kRepliedRequests)
        if (request == r) return true;
    return false;
}

// An X error once the window is gone. A request that wanted no reply (a
// drawing, freeglut's own destroying of the window as it shuts down) failed
// and left nothing undefined: it is let pass, and the process ends the usual
// way, through exit's handlers. Some MPIs need them: MPICH from 4.1 tells
// its launcher at exit that the process finalized, and a launcher that sees
// a process end without it kills the others. A request whose reply the GL
// needed would have it go on with what the failed reply left undefined, so
// the process ends here instead, as a closed window ends it. Xlib holds the
// connection meanwhile, and freeglut's exit handler would wait on it for
// ever: hence _exit.
int onXError(Display* display, XErrorEvent* error) {
    if (!destroyed) return handle_error(display, error);
    if (!leftValuesUndefined(error->request_code)) return 0;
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
