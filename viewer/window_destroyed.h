// A window that another client destroys (xdotool's windowclose, xkill on
// the window alone) sends no WM_DELETE_WINDOW, and freeglut passes over the
// DestroyNotify that says so: an idle viewer would run on with no window,
// printing nothing, and a turning one end with status 1 on the BadDrawable
// of its next swap. A destroyed window counts as a closed one.
#pragma once

// Call once the window is created and current. When the server reports
// the window destroyed, the event loop returns as it does for a close, and
// the X errors of requests that wanted no reply (a drawing in flight,
// freeglut's own teardown) pass. Should the GL wait on a reply about the
// window (its size, in a redraw in flight), the error ends the process
// there instead: its lines flushed, then `finish` (may be null;
// orrery_cluster's leaves the job), then exit status 0. The GL is not let
// go on with values that a window that is gone left undefined. Every other
// X error is handled as before.
void endOnWindowDestroyed(void (*finish)());
