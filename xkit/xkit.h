// Test and tool kit for driving real X programs: child processes with
// their output on pipes (process.h), the lines they write (text.h), the
// clock (clock.h) and what /proc says of them (procfs.h), a private Xvfb server (server.h), windows
// found by title and real input through XTest (window.h), pixels and PNG files (image.h), private
// folders (tempdir.h). Processes and servers end with their handles, so that a failed assertion
// leaves nothing running. Window titles and output formats are the caller's: the library knows
// no program. xdrive, the harness's command built beside it, is the one part here that does: it
// takes the viewer's title, from the viewer's own header, as its default.
#pragma once

#include "clock.h"
#include "image.h"
#include "process.h"
#include "procfs.h"
#include "server.h"
#include "tempdir.h"
#include "text.h"
#include "window.h"
