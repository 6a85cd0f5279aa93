// What the kit's own files share, and the points at which the harness's
// seams (harness/seam.h) reach it. What ships answers at each as the
// system would (faults.cpp); the seams' own answers replace those at link
// time, in the tests' programs alone.
#pragma once

#include <sys/types.h>

namespace xkit::detail {

void napMs(int ms);

// Whether failures are written on standard error (reportFailures).
bool reportingFailures();

// The steps whose rare failures a test can ask for.
enum class Step {
    Pipe,         // a pipe for a child's output
    Fork,         // the fork itself
    Exec,         // the exec in the child
    ServerStart,  // the X server, which ends before it names its display
};

// Whether `step` fails this time: never, in what ships.
bool failing(Step step);

// The display number the next server tries first, once, or -1: none is
// asked for, in what ships.
int displayAskedFor();

// Process::signalGroup's rule for a process already reaped, by its pid.
void signalReapedGroup(pid_t pid, int sig);

}  // namespace xkit::detail
