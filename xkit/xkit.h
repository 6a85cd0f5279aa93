// The X kit, shipped inside orrery_batch and used by the harness: a private
// Xvfb server (server.h), windows found in the tree and a press and a close
// through XTest (window.h), pixels and PNG files written whole (image.h),
// Xauthority files (xauth.h), on the process library's children, clock and
// /proc (proc/): what orrery_batch uses (the harness adds its own half,
// harness/xkit_drive.h). Servers end with their handles, so that a failed
// assertion leaves nothing running. Window titles and output formats are
// the caller's; of the programs it serves, the kit knows only the size of
// the viewer's window, which its servers' default screen holds (server.h).
#pragma once

#include "image.h"
#include "server.h"
#include "window.h"
#include "xauth.h"
