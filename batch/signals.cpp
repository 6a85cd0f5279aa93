#include "signals.h"

#include "proc/clock.h"

namespace batch {

namespace {

volatile sig_atomic_t received = 0;        // the last ending signal, 0 before one
volatile sig_atomic_t pending[NSIG] = {};  // passed-on signals not yet passed on
volatile sig_atomic_t continued = 0;       // SIGCONT came since the clock last looked

void onEnding(int sig) { received = sig; }
void onPassedOn(int sig) { pending[sig] = 1; }
void onContinued(int) { continued = 1; }

bool ignoredAtStart(int sig) {
    struct sigaction before {};
    return sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN;
}

}  // namespace

void catchSignals() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a wait wakes at once
    sa.sa_handler = onEnding;
    for (const int sig : kEndingSignals)
        if (!ignoredAtStart(sig)) sigaction(sig, &sa, nullptr);
    sa.sa_handler = onPassedOn;
    for (const int sig : kPassedOnSignals)
        if (!ignoredAtStart(sig)) sigaction(sig, &sa, nullptr);
    sa.sa_handler = onContinued;
    sigaction(SIGCONT, &sa, nullptr);
}

int endingSignal() { return received; }

bool takePassedOn(int sig) {
    if (pending[sig] == 0) return false;
    pending[sig] = 0;
    return true;
}

TaskClock::TaskClock() : last_(proc::now()) {}

double TaskClock::now() {
    const double t = proc::now();
    if (continued != 0) {
        continued = 0;
        stopped_ += t - last_;
    }
    last_ = t;
    return t - stopped_;
}

}  // namespace batch
