// What /proc tells about processes. Each reader looks at a process once per
// call; a pass over all processes reads each of them once.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace proc {

// One look at /proc/PID/stat.
struct ProcInfo {
    pid_t pid = -1;  // -1 when there is no such process
    pid_t ppid = -1;
    pid_t pgid = -1, sid = -1;  // its process group and session
    char state = 0;             // R, S, D, T, Z, ...
    std::string comm;           // the command name, as /proc/PID/comm shows it
    double cpuSeconds = 0;      // user plus system
    // When it started, in clock ticks since boot: with the pid, it names one
    // process even after its number is reused.
    unsigned long long startTicks = 0;
    // The signal its parent is sent when it ends: SIGCHLD for a fork, 0 for
    // a clone that sends none (a sanitizer's tracer).
    int exitSignal = -1;
    // It exists and has not ended (a zombie has ended).
    bool alive() const { return pid > 0 && state != 'Z' && state != 'X'; }
};

ProcInfo readProc(pid_t pid);

// `root` and every process below it, found through each thread's list of
// children: what reading them costs grows with the tree, not with the
// machine's process table.
std::vector<ProcInfo> treeOf(pid_t root);

// Processes below `root` (children, grandchildren, ...) whose command name
// is `comm`, or all of them when `comm` is empty, in ascending pid order.
std::vector<pid_t> descendants(pid_t root, const std::string& comm);

bool alive(pid_t pid);
// The process of that pid and start time lives still (its number was not
// taken again by another).
bool stillRuns(pid_t pid, unsigned long long startTicks);
pid_t parentOf(pid_t pid);           // -1 when unknown
std::string commandName(pid_t pid);  // "" when unknown

// The arguments it was started with, its name first; empty when unknown.
std::vector<std::string> argumentsOf(pid_t pid);

// The text of /proc/PID/FILE ("stat", "task/TID/status"), read with the
// system's own calls, which a look at many processes often needs to be
// quick; "" when it cannot be read.
std::string procText(pid_t pid, const std::string& file);

// The threads of a process, by their ids; empty when it has none to read.
std::vector<std::string> threadsOf(pid_t pid);

}  // namespace proc
