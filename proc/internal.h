// What the process library's own files share, and the points at which the
// harness's seams (harness/seam.h) reach it. What ships answers at each as
// the system would (faults.cpp); the seams' own answers replace those at
// link time, in the tests' programs alone.
#pragma once

#include <sys/types.h>

namespace proc::detail {

void napMs(int ms);

// Whether failures are written on standard error (reportFailures).
bool reportingFailures();

// The steps of a start whose rare failures a test can ask for.
enum class Step {
    Pipe,  // a pipe for a child's output
    Fork,  // the fork itself
    Exec,  // the exec in the child
};

// Whether `step` fails this time: never, in what ships.
bool failing(Step step);

// Process::signalGroup's rule for a process already reaped, by its pid.
void signalReapedGroup(pid_t pid, int sig);

}  // namespace proc::detail
