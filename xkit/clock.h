// Time, for measuring and for deadlines.
#pragma once

namespace xkit {

// Monotonic seconds.
double now();

}  // namespace xkit
