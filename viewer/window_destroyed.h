// A window that another client destroys (xdotool's windowclose, xkill on
// the window alone) sends no WM_DELETE_WINDOW, and freeglut passes over the
// DestroyNotify that says so: an idle viewer would run on with no window,
// printing nothing, and a turning one end with status 1 on the BadDrawable
// of its next swap. A destroyed window counts as a closed one.
#pragma once

// Call once the window is created and current. When the server reports
// the window destroyed, the event loop returns as it does for a close.
// Should the GL still be at the window (a redraw in flight, freeglut's own
// teardown), the X error it meets ends the process there instead: its
// lines flushed, then `finish` (may be null; orrery_cluster's leaves the
// job), then exit status 0. The GL is not let go on with a window that is
// gone. Every other X error is handled as before.
void endOnWindowDestroyed(void (*finish)());
