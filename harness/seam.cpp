#include "seam.h"

#include <signal.h>

namespace xkit {

namespace {
int failNextMask = 0;  // a bit per detail::Step
int askedDisplay = -1;
}  // namespace

// The kit's own answers (xkit/faults.cpp) are weak; these take their place.
bool detail::failing(Step step) {
    const int bit = 1 << static_cast<int>(step);
    if ((failNextMask & bit) == 0) return false;
    failNextMask &= ~bit;
    return true;
}

int detail::displayAskedFor() {
    const int n = askedDisplay;
    askedDisplay = -1;
    return n;
}

void seam::failNext(Step step) { failNextMask |= 1 << static_cast<int>(step); }
void seam::tryDisplayNext(int number) { askedDisplay = number; }
void seam::signalReapedGroup(pid_t pid, int sig) { detail::signalReapedGroup(pid, sig); }

}  // namespace xkit
