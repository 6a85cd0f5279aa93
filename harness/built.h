// What this build made and found, by path: the programs the tests start,
// the files they read, the MPI the build is for. Each is defined once, in
// built.cpp, the one file compiled with the build's own paths: every other
// file of the harness and the tests compiles the same in every build folder
// and every copy of the tree, so that a compiler cache serves one build
// from another's work. Harness only.
#pragma once

namespace orrery::built {

// The programs this build made. kCluster is "" in a build without it.
extern const char* const kSingle;
extern const char* const kCluster;
extern const char* const kBatch;
extern const char* const kSummary;
// orrery_summary beside ministat (bench/summary_speed.cpp).
extern const char* const kSummaryBench;
extern const char* const kXdrive;
// The tests' own fixtures: a window that keeps itself open or stops
// turning, and the preload that says which ranks ended through exit's
// handlers ("" without the cluster).
extern const char* const kWindowFixture;
extern const char* const kExitMarker;

// "mpich" or "openmpi": the MPI orrery_cluster is built with ("" without).
extern const char* const kMpi;
// The name of the launcher the build chose, as the mismatch's hint gives
// it ("" without the cluster).
extern const char* const kLauncherName;
// Programs found on this machine; "" when not there.
extern const char* const kSrun;
extern const char* const kSalloc;
extern const char* const kApitrace;

// Files of the tree.
extern const char* const kPanes;       // scripts/panes.sh
extern const char* const kSlurmJob;    // docs/slurm-job.sh
extern const char* const kSummaryMan;  // man/orrery_summary.1
extern const char* const kBatchMan;    // man/orrery_batch.1
extern const char* const kSessionBus;  // harness/session-bus.conf

}  // namespace orrery::built
