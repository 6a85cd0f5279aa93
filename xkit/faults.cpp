// The system's own answers at the points where a test may make the X
// kit's rare failures happen on demand: here no server fails, and no
// display is asked for. They are weak: the harness's seams
// (harness/seam.cpp) put their own in place when the tests' programs are
// linked, and nothing that ships links those.
#include "internal.h"

namespace xkit {

__attribute__((weak)) bool detail::serverStartFailing() { return false; }

__attribute__((weak)) int detail::displayAskedFor() { return -1; }

}  // namespace xkit
