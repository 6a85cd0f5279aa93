// What the kit's own files share and nobody else uses.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "xkit.h"

namespace xkit::detail {

// Monotonic seconds.
double now();

void napMs(int ms);

// In a new child: its own process group, and killed should the process that
// started it die first (a crashed test must not leave servers behind).
void orphanDies();

// Reaps the process if it has ended, without waiting.
void reap(Proc* p);

// The process's entry in /proc still exists (it runs, or is a zombie not yet
// reaped), so its number is not free for reuse.
bool inProcTable(pid_t pid);

}  // namespace xkit::detail
