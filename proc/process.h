// Child processes on pipes, and waiting: every running Process is known to
// one pump, which reads what each has written and reaps those that ended,
// so that a wait for anything keeps every child's pipes drained.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "proc/clock.h"
#include "proc/text.h"

namespace proc {

// How a child is started, beyond its command line.
struct Spawn {
    // Added to this process's environment, each "NAME=value"; "NAME=" with
    // nothing after it removes NAME.
    std::vector<std::string> env;
    // A descriptor of this process that the child keeps open under its
    // number (the kit's own descriptors are closed on exec).
    int keep = -1;
    // argv[0] without a slash is looked up on PATH, as a shell or a
    // launcher does; otherwise it is a path.
    bool searchPath = false;
    // Every descriptor this process inherited (from a launcher, say)
    // beyond 0, 1 and 2 is closed in the child, `keep` apart. Otherwise the
    // child inherits them unchanged.
    bool closeInherited = false;
    // What the child gets should this process die before it (one that
    // crashed must not leave its children running). A child that cleans up
    // after itself on SIGTERM, as an X server does, is better sent that.
    int parentDeathSignal = SIGKILL;
    // The child's file mode mask, when not this process's (-1).
    int umask = -1;
    // A descriptor of this process that the child reads as its standard
    // input; -1 for this process's own.
    int input = -1;
};

// The file that a shell, or Spawn::searchPath, runs for `name` (a name
// without a slash): the first on PATH (execvp's own when PATH is unset; an
// empty entry is the current folder) that is a plain file this process may
// execute. "" when there is none.
std::string onPath(const std::string& name);

// Whether a start that failed is said on standard error ("proc: ...", and
// the X kit's server's "xkit: ..."), as it is by default; a program with
// messages of its own turns that off and reads why() instead.
void reportFailures(bool on);

// A child process with its standard output and error on pipes. Move-only:
// the handle owns the process, and its destructor stops whatever of it
// still runs (see stop).
class Process {
public:
    Process() = default;
    Process(Process&& o) noexcept;
    Process& operator=(Process&& o) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // Starts argv[0] (a path) with `env` added to this process's
    // environment (each "NAME=value"; "NAME=" with nothing after it
    // removes NAME), in a process group of its own, so that a whole job can
    // be signalled. `keep` is a descriptor of this process that the child
    // keeps open under its number (all others are closed on exec). False,
    // with the reason on standard error, when it cannot be started: a failed
    // exec is known before start returns. A handle that holds a process
    // stops it first.
    bool start(const std::vector<std::string>& argv, const Spawn& how);
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               int keep = -1) {
        Spawn how;
        how.env = env;
        how.keep = keep;
        return start(argv, how);
    }

    // Why the last start failed, one line ("" after a start that worked),
    // and the errno of a failed exec (0 when the exec was not what failed).
    const std::string& why() const { return why_; }
    int execErrno() const { return execErrno_; }

    pid_t pid() const { return pid_; }  // -1 when the handle holds none
    bool exited() const { return exited_; }
    int status() const { return status_; }  // as waitpid reports it, once exited
    // What it has written so far, as the pump has read it.
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    // What it has written since the last take, which the handle then
    // forgets: for a reader that keeps up with a long run's output.
    std::string takeOut() { return std::exchange(out_, {}); }
    std::string takeErr() { return std::exchange(err_, {}); }
    // Once `bytes` of what it wrote wait untaken, the pump reads no more of
    // it until they are taken: the process then waits on its full pipes, as
    // it would for a slow reader. 0 (the default) reads on whatever waits.
    void holdOutputAt(size_t bytes) { heldAt_ = bytes; }

    // Waits for it to end, pumping; true when it did within `seconds`.
    bool wait(double seconds);

    // Sends `sig` to the process while it has not been reaped.
    void signal(int sig) const;
    // Sends `sig` to its process group. Once the process has been reaped its
    // number may belong to someone else: the group is then signalled only
    // while no process has that number.
    void signalGroup(int sig) const;

    // Kills the process, everything below it and its process group, reaps
    // it and reads what is left on its pipes; once reaped, what is left of
    // its group, by signalGroup's rule.
    void stop();

private:
    friend void pump(int ms);
    void take(Process&& o);
    void drain();
    void reap();
    bool fail(const std::string& why);

    bool held() const { return heldAt_ > 0 && out_.size() + err_.size() >= heldAt_; }

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;  // read ends of the pipes, -1 once closed
    size_t heldAt_ = 0;
    std::string out_, err_;
    std::string why_;
    int execErrno_ = 0;
    bool exited_ = false;
    int status_ = 0;
};

// Reads what the running processes have written and reaps those that
// ended, waiting at most `ms` milliseconds for something to happen.
void pump(int ms);

// Pumps until `done` holds or `seconds` pass; true when it held.
bool waitUntil(const std::function<bool()>& done, double seconds);

}  // namespace proc
