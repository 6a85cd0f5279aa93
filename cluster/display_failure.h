// A rank that cannot open its display, or loses it, ends the whole job.
// Left to themselves, freeglut and Xlib call exit(1) in that rank alone, and
// whether the launcher then reports the job as failed depends on the MPI and
// on a race in its launcher: some jobs whose every rank failed ended 0.
// MPI_Abort makes the failure the job's, on every launcher.
#pragma once

// Registers the handlers; call before initViewer, whose glutInit opens the
// display. `program` is what freeglut names in its messages, argv[0].
void endJobOnDisplayFailure(const char* program);

// MPI's start looks for GPUs through hwloc, whose GL component opens every
// X display from :0 to :9 in turn, whoever's they are. One that goes away
// while it is open ends the rank through Xlib's own handler, before the
// handlers above are in place, with a line about a display that is not its
// own. Turns that component off, unless HWLOC_COMPONENTS is set already;
// call before MPI_Init.
void keepMpiOffOtherDisplays();
