// The experiments: each drives the programs on the benchmark's displays
// and returns plain results; none writes anything. A program that does not
// do what it should throws Failure.
#pragma once

#include "bench.h"
#include "displays.h"

namespace bench {

// Frame times of every series, the programs taking turns round after
// round, so that the machine's drift spreads over all of them alike; into
// r->series and r->singleOverFloor.
void frameTimes(Displays& d, const Options& o, Results* r);

// What the floor named on standard error: the renderer and its version.
Renderer rendererOf(const std::string& floorErr);

// Start-up against job size, orrery_cluster and the MPI floor taking turns,
// o.startups starts each; every rank's resident memory at the largest job.
// Into r->jobs and r->rankKiB.
void startups(Displays& d, const Options& o, Results* r);

// orrery_single before any press: CPU time and lines over 3 s.
Idle idle(Displays& d);

// orrery_single from exec to its first timing line, `count` times.
std::vector<double> singleStartups(Displays& d, int count);

// orrery_single's peak resident set after kMemoryWarmFrames frames (or
// `frames`, if fewer) and after `frames`.
Memory memory(Displays& d, size_t frames);

// orrery_single under orrery_batch --frames, against the same program
// driven as the frame-time series are, taking turns, max(kBatchRuns,
// o.rounds) runs a side of o.frames frames each; every run's frame times
// are written to OUTDIR/batch/ as timing lines (driven-N.txt,
// batched-N.txt), for orrery_summary --compare.
BatchCost batchCost(Displays& d, const Options& o);

}  // namespace bench
