// The harness's half of the process library: what only the tests, the
// benchmark and xdrive ask of processes, on the library's own readers
// (proc/procfs.h, proc/tempdir.h). Harness only: nothing that ships links
// it, which the wall test holds.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "proc/procfs.h"

namespace proc {
inline namespace drive {

// Every process, in one pass.
std::vector<ProcInfo> allProcs();

bool stopped(pid_t pid);       // stopped by a signal
double cpuSeconds(pid_t pid);  // -1 when unknown

// One variable of the environment a process was started with, or "" when
// it has none of that name.
std::string environOf(pid_t pid, const std::string& name);

// Resident set size in KiB, now and at its peak so far; -1 when unknown.
long residentKiB(pid_t pid);
long peakResidentKiB(pid_t pid);

// How often its threads have gone to sleep of their own accord (their
// voluntary context switches, summed): each wake-up adds one. -1 when
// unknown.
long wakeUps(pid_t pid);

// Whether every one of its threads sleeps in a system call right now (the
// kernel reports "running" otherwise), and then their wake-ups.
bool asleepInSyscall(pid_t pid, long* switches);

// True once a process has no work left: each of its threads sleeps in a
// system call, and none has been woken over two looks. Use after XSync,
// so that every event sent to it has been delivered.
bool isQuiet(pid_t pid);

// For output read as it grows: hands each complete line of `text` past
// `*readUpTo` to `take`, once, and moves `*readUpTo` past it.
void readNewLines(const std::string& text, size_t* readUpTo,
                  const std::function<void(const std::string&)>& take);

// A prefix for a proc::TempDir that names its owner, PREFIX-PID.START (its
// folder then BASE/PREFIX-PID.START-XXXXXX), after removing every such
// folder of this user whose process has gone: one that a SIGKILL (a test's
// timeout) left is removed by the next of its kind.
std::string markedPrefix(const std::string& prefix);

}  // namespace drive
}  // namespace proc
