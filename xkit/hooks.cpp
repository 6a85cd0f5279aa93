// The failures a test asks for, and the rule for signalling a process
// already reaped.
#include <signal.h>

#include "internal.h"
#include "procfs.h"

namespace xkit {

namespace {
int failNextMask = 0;  // a bit per detail::Step
}

bool detail::failing(Step step) {
    const int bit = 1 << static_cast<int>(step);
    if ((failNextMask & bit) == 0) return false;
    failNextMask &= ~bit;
    return true;
}

void detail::failNext(Step step) { failNextMask |= 1 << static_cast<int>(step); }

void detail::signalReapedGroup(pid_t pid, int sig) {
    // Once reaped, what is left of its group keeps the number from being
    // reused, but a live process with that pid is someone else's.
    if (pid > 0 && readProc(pid).pid < 0) kill(-pid, sig);
}

}  // namespace xkit
