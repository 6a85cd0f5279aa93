// The signals a task is sent, and the time it ran. The ending signals (TERM,
// INT, HUP, PIPE) end the run; the passed-on ones (USR1, USR2, XCPU) are
// passed to the program and the run goes on; CONT after a stop of the whole
// task is taken out of its clock. Caught once, at the start; read by the run
// as it goes.
#pragma once

#include <signal.h>

namespace batch {

// The signals that end the run: passed on (TERM, INT, HUP) or turned into
// an end of the program (PIPE), and then the wrapper's own end.
inline constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};
// The signals passed on, after which the run goes on: a batch system's
// warning ahead of a time limit (USR1, USR2) and a CPU limit's (XCPU).
inline constexpr int kPassedOnSignals[] = {SIGUSR1, SIGUSR2, SIGXCPU};

// Catches them, with no restart (a wait wakes at once); a signal ignored at
// start stays ignored, for the wrapper and, as it inherits it, for the
// program: nohup's SIGHUP, a background job's SIGINT.
void catchSignals();

// The last ending signal that came; 0 before one.
int endingSignal();

// Whether the passed-on signal `sig` came since the last ask, once.
bool takePassedOn(int sig);

// The time the task ran: the wall clock without the time it was stopped
// whole, as a batch system suspends a job (SIGSTOP, then SIGCONT, to every
// process of it). The wrapper, stopped with the rest, sees SIGCONT after a
// gap in its own looks at the clock, and takes the gap out: neither
// --seconds nor the stall timeout counts it.
class TaskClock {
public:
    TaskClock();
    double now();

private:
    double last_;
    double stopped_ = 0;
};

}  // namespace batch
