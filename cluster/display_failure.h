// A rank that cannot open its display, or loses it, ends the whole job.
// Left to themselves, freeglut and Xlib call exit(1) in that rank alone, and
// whether the launcher then reports the job as failed depends on the MPI and
// on a race in its launcher: some jobs whose every rank failed ended 0.
// MPI_Abort makes the failure the job's, on every launcher.
#pragma once

// Registers the handlers; call before initViewer, whose glutInit opens the
// display. `program` is what freeglut names in its messages, argv[0].
void endJobOnDisplayFailure(const char* program);
