// Where a test reaches into the kit: the failures the system gives rarely,
// made on demand, and the rule for signalling a process already reaped.
#pragma once

#include <sys/types.h>

namespace xkit::seam {

enum class Step {
    Pipe,         // a pipe for a child's output
    Fork,         // the fork itself
    Exec,         // the exec in the child
    ServerStart,  // the X server, which ends before it names its display
};

// The next attempt at `step` fails as the system would make it fail.
void failNext(Step step);

// The next server tries display :number first (and goes up from there
// while the number is taken).
void tryDisplayNext(int number);

// Process::signalGroup's rule for a process already reaped, by its pid.
void signalReapedGroup(pid_t pid, int sig);

}  // namespace xkit::seam
