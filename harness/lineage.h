// What a run started, known exactly rather than by name. The test's process
// is made the subreaper of everything it starts, so that a process whose
// parent ends (a launcher killed, a daemon's double fork, a warden's
// setsid) comes back to the test's process and never to init: all that a
// run started and that still lives is below the test's process, for the
// kernel keeps it so (Linux 3.4 on, root or not, in a chroot or a
// container). A run is a root the test started, what is below it, and what
// came back to the test's process while the run ran; not the test's other
// children from before it, nor what is below them, nor the root of another
// run the test watches. A process the test starts itself while it watches
// a run is taken for the run's, and once ended may be reaped here: a test
// starts its own before the run, or runs them to their end between looks.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "proc/procfs.h"

namespace orrery {

// Makes this process the subreaper of all it starts from now on; harmless
// when it already is.
void keepDescendants();

class Lineage {
public:
    // The children this process has now are not the run's: start it just
    // before the run's root.
    Lineage();
    ~Lineage();
    Lineage(const Lineage&) = delete;
    Lineage& operator=(const Lineage&) = delete;

    // The run's root, which the test started and waits for itself.
    void follow(pid_t root);

    // One look: the run's processes that live now, each with its parent's
    // command name as the look found it. Processes that came back to this
    // one and have ended are reaped here.
    std::vector<proc::ProcInfo> look();
    const std::map<pid_t, std::string>& parents() const { return parents_; }

    // The run's processes that live now, "pid (name, state in wait)" each;
    // "" when none.
    std::string left();
    // Waits until none of them lives; false, when some still do after
    // `seconds`.
    bool gone(double seconds);

private:
    bool runs(const proc::ProcInfo& child) const;

    pid_t self_;
    std::vector<pid_t> own_;                // this process's children before the run
    std::vector<pid_t> roots_;              // the run's roots
    std::map<pid_t, std::string> parents_;  // of the last look
};

// A process of orrery_batch by its role: the run's root, the wrapper a
// launcher or a shell started (its parent is not a wrapper, nor the test's
// process), or a wrapper's warden (it leads a session of its own, once it
// has called setsid). A wrapper's child between its fork and its exec
// bears the wrapper's name and is neither, even once it came back to the
// test's process; nor is LeakSanitizer's tracer (a clone that sends its
// parent no signal).
bool isWrapper(const proc::ProcInfo& p, const std::string& parentName, pid_t root);

}  // namespace orrery
