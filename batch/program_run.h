// The program's run: the program the task starts, its output on the way
// through (passed on line by line, without waiting for its readers), its
// timing lines, the passed-on signals, and the wrapper's own lines on
// standard error among the program's.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "proc/process.h"
#include "relay.h"

namespace batch {

class ProgramRun {
public:
    ProgramRun() : out_(1), err_(2) {}

    // Starts it (found on PATH) with `env` added and the file mode mask
    // `mask`; `warded`: a warden outlives the wrapper, so the program lives
    // on should the wrapper be killed, for the warden to end with all it
    // started.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               bool warded, mode_t mask);
    proc::Process& program() { return program_; }

    // Pumps, passing the output on and the passed-on signals, until `stop`
    // holds, the program ends, an ending signal comes (unless the signal
    // has been passed on, and its end is what is awaited) or `seconds` pass.
    void pumpUntil(const std::function<bool()>& stop, double seconds, bool signalsStop = true);

    // Signals the program and every process it started (they share its
    // process group): a wrapper around the viewer hears it, and the viewer.
    void signal(int sig) { program_.signalGroup(sig); }

    // Once the program is over: it and what is left of its output, which
    // its readers have `seconds` to take.
    void finish(double seconds);
    // A line of the wrapper's own on standard error, after what the program
    // wrote there before it, and on a line of its own.
    void say(const std::string& line) { err_.say((atLineStart() ? "" : "\n") + line); }
    // A last line, once the output is finished: given the same time.
    void sayLast(const std::string& line, double seconds) {
        say(line);
        err_.finish(seconds);
    }

    long timingLines() const { return out_.timingLines(); }
    // The program said that its launcher does not match its MPI library:
    // its ranks run as jobs of one each, which no one watches here.
    bool mismatched() const { return err_.seen(); }
    // What could not be passed on, in words ("" when everything was): the
    // stream, why, and how many lines were lost.
    std::string lostOutput(const std::string& program) const;
    // A message written now would start a line of its own.
    bool atLineStart() const {
        return err_.atLineStart() && (!sharedOutput_ || out_.atLineStart());
    }
    void outputShared(bool shared) { sharedOutput_ = shared; }

private:
    void relay(bool all = false);
    void passOn();

    proc::Process program_;
    LineRelay out_, err_;
    bool sharedOutput_ = false;  // standard output and error lead to one place
};

}  // namespace batch
