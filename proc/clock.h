// Time, for measuring and for deadlines.
#pragma once

namespace proc {

// Monotonic seconds.
double now();

}  // namespace proc
