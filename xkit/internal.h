// The points at which the harness's seams (harness/seam.h) reach the X
// kit. What ships answers at each as the system would (faults.cpp); the
// seams' own answers replace those at link time, in the tests' programs
// alone.
#pragma once

namespace xkit::detail {

// Whether the next X server fails to start (ends before it names its
// display): never, in what ships.
bool serverStartFailing();

// The display number the next server tries first, once, or -1: none is
// asked for, in what ships.
int displayAskedFor();

}  // namespace xkit::detail
