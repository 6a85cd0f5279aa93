#include "seam.h"

#include "proc/internal.h"
#include "xkit/internal.h"

namespace {

int failNextMask = 0;  // a bit per seam::Step
int askedDisplay = -1;

// Whether `step` was asked to fail, once.
bool takeFailure(seam::Step step) {
    const int bit = 1 << static_cast<int>(step);
    if ((failNextMask & bit) == 0) return false;
    failNextMask &= ~bit;
    return true;
}

}  // namespace

// The libraries' own answers (proc/faults.cpp, xkit/faults.cpp) are weak;
// these take their place.
bool proc::detail::failing(Step step) {
    switch (step) {
        case Step::Pipe: return takeFailure(seam::Step::Pipe);
        case Step::Fork: return takeFailure(seam::Step::Fork);
        case Step::Exec: return takeFailure(seam::Step::Exec);
    }
    return false;
}

bool xkit::detail::serverStartFailing() { return takeFailure(seam::Step::ServerStart); }

int xkit::detail::displayAskedFor() {
    const int n = askedDisplay;
    askedDisplay = -1;
    return n;
}

void seam::failNext(Step step) { failNextMask |= 1 << static_cast<int>(step); }
void seam::tryDisplayNext(int number) { askedDisplay = number; }
void seam::signalReapedGroup(pid_t pid, int sig) { proc::detail::signalReapedGroup(pid, sig); }
