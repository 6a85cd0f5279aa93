// The system's own answer at the points where a test may make a start's
// rare failures happen on demand: here none fails. It is weak: the
// harness's seams (harness/seam.cpp) put their own in place when the
// tests' programs are linked, and nothing that ships links those.
#include "proc/internal.h"

namespace proc {

__attribute__((weak)) bool detail::failing(Step) { return false; }

}  // namespace proc
