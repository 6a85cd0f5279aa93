// What the kit's own files share and nobody else uses.
#pragma once

#include "seam.h"

namespace xkit::detail {

void napMs(int ms);

// Whether failures are written on standard error (reportFailures).
bool reportingFailures();

// True, once, when a test asked for `step` to fail next (seam::failNext).
bool failing(seam::Step step);

}  // namespace xkit::detail
