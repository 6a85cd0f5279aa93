/*
 * Passes each call straight on to the kit's internal hook of the same name.
 */
#include "seam.h"

namespace xkit {

void seam::failNext(Step step) { detail::failNext(step); }
void seam::tryDisplayNext(int number) { detail::tryDisplayNext(number); }
void seam::signalReapedGroup(pid_t pid, int sig) { detail::signalReapedGroup(pid, sig); }

}  // namespace xkit
