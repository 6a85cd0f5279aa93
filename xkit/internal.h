// What the kit's own files share, and the hooks through which the
// harness's seams (harness/seam.h) reach it. Nothing shipped sets a hook:
// in orrery_batch every check below answers as the system would.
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

// True, once, after failNext(step).
bool failing(Step step);
void failNext(Step step);

// The display number the next server tries first (server.cpp).
void tryDisplayNext(int number);

// Process::signalGroup's rule for a process already reaped, by its pid.
void signalReapedGroup(pid_t pid, int sig);

}  // namespace xkit::detail
