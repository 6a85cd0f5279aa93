// The X kit, shipped inside orrery_batch and used by the harness: child
// processes with their output on pipes (process.h), the lines they write
// (text.h), the clock (clock.h) and what /proc says of them (procfs.h), a
// private Xvfb server (server.h), windows found in the tree and a press and
// a close through XTest (window.h), pixels and PNG files written whole
// (image.h), private folders (tempdir.h), Xauthority files (xauth.h): what
// orrery_batch uses, and no more (the harness adds its own half,
// harness/xkit_drive.h). Processes and servers end with
// their handles, so that a failed assertion leaves nothing running. Window
// titles and output formats are the caller's; of the programs it serves,
// the kit knows only the size of the viewer's window, which its servers'
// default screen holds (server.h).
#pragma once

#include "clock.h"
#include "image.h"
#include "process.h"
#include "procfs.h"
#include "server.h"
#include "tempdir.h"
#include "text.h"
#include "window.h"
#include "xauth.h"
