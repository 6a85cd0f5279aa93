#include "program_run.h"

#include <signal.h>

#include <utility>

#include "outside.h"
#include "signals.h"

namespace batch {

bool ProgramRun::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       bool warded, mode_t mask) {
    proc::Spawn how;
    how.env = env;
    how.searchPath = true;
    how.umask = static_cast<int>(mask);
    how.parentDeathSignal = warded ? 0 : SIGKILL;
    if (!program_.start(argv, how)) return false;
    // Output its readers have not taken holds the program, as a full pipe
    // would.
    program_.holdOutputAt(kMostQueued);
    err_.watchFor(kLauncherMismatch);
    return true;
}

void ProgramRun::pumpUntil(const std::function<bool()>& stop, double seconds, bool signalsStop) {
    proc::waitUntil(
        [&] {
            relay();
            passOn();
            return stop() || (signalsStop && endingSignal() != 0) || program_.exited();
        },
        seconds);
    relay();
}

void ProgramRun::finish(double seconds) {
    program_.stop();
    relay(true);
    out_.finish(seconds);
    err_.finish(seconds);
}

std::string ProgramRun::lostOutput(const std::string& program) const {
    std::string said;
    for (const auto& [relay, stream] :
         {std::pair<const LineRelay*, const char*>{&out_, "standard output"},
          {&err_, "standard error"}}) {
        if (relay->failure().empty()) continue;
        said += std::string(said.empty() ? "" : "; ") + "cannot pass on the " + stream + " of " +
                program + ": " + relay->failure() + " (" + std::to_string(relay->linesLost()) +
                " more line" + (relay->linesLost() == 1 ? "" : "s") + " not passed on)";
    }
    return said;
}

// What the program wrote, taken while its readers keep up; what they have
// not taken is sent on as they take it.
void ProgramRun::relay(bool all) {
    if (!all && (out_.full() || err_.full())) {
        out_.send();
        err_.send();
        return;
    }
    out_.take(program_.takeOut());
    err_.take(program_.takeErr());
}

void ProgramRun::passOn() {
    for (const int sig : kPassedOnSignals)
        if (takePassedOn(sig)) signal(sig);
}

}  // namespace batch
