// Where a test reaches into the X kit: the failures the system gives
// rarely, made on demand, the display the next server tries first, and the
// rule for signalling a process already reaped. Harness only: this file's
// answers replace the kit's own at link time (xkit/faults.cpp), in the
// programs that link it, and nothing that ships does.
#pragma once

#include <sys/types.h>

#include "internal.h"

namespace xkit::seam {

using Step = detail::Step;

// The next attempt at `step` fails as the system would make it fail.
void failNext(Step step);

// The next server tries display :number first (and goes up from there
// while the number is taken).
void tryDisplayNext(int number);

// Process::signalGroup's rule for a process already reaped, by its pid.
void signalReapedGroup(pid_t pid, int sig);

}  // namespace xkit::seam
