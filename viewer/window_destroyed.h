// A window that another client destroys (xdotool's windowclose, xkill on
// the window alone) sends no WM_DELETE_WINDOW, and freeglut passes over the
// DestroyNotify that says so: an idle viewer would run on with no window,
// printing nothing, and a turning one end with status 1 on the BadDrawable
// of its next swap. A destroyed window counts as a closed one.
#pragma once

// Call once the window is created and current. When the server reports it
// destroyed, the event loop returns as it does for a close, and the errors
// of the requests that still name the window (a swap in flight, freeglut's
// own teardown) are passed over; every other X error is handled as before.
void closeOnWindowDestroyed();
