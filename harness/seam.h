// Where a test reaches into the process library and the X kit: the
// failures the system gives rarely, made on demand, the display the next
// server tries first, and the rule for signalling a process already
// reaped. Harness only: this file's answers replace the libraries' own at
// link time (proc/faults.cpp, xkit/faults.cpp), in the programs that link
// it, and nothing that ships does.
#pragma once

#include <sys/types.h>

namespace seam {

// The steps whose failure can be asked for: a child's start (its pipes,
// the fork, the exec), and the X server's start (it ends before it names
// its display).
enum class Step { Pipe, Fork, Exec, ServerStart };

// The next attempt at `step` fails as the system would make it fail.
void failNext(Step step);

// The next server tries display :number first (and goes up from there
// while the number is taken).
void tryDisplayNext(int number);

// Process::signalGroup's rule for a process already reaped, by its pid.
void signalReapedGroup(pid_t pid, int sig);

}  // namespace seam
