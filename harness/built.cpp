// The build's paths, which the build passes to this file alone.
#include "built.h"

namespace orrery::built {

const char* const kSingle = ORRERY_SINGLE;
const char* const kCluster = ORRERY_CLUSTER;
const char* const kBatch = ORRERY_BATCH;
const char* const kSummary = ORRERY_SUMMARY;
const char* const kSummaryBench = ORRERY_SUMMARY_BENCH;
const char* const kXdrive = XDRIVE;
const char* const kWindowFixture = WINDOW_FIXTURE;
const char* const kExitMarker = EXIT_MARKER;
const char* const kMpi = ORRERY_MPI;
const char* const kLauncherName = ORRERY_MPI_LAUNCHER_NAME;
const char* const kSrun = SRUN;
const char* const kSalloc = SALLOC;
const char* const kApitrace = APITRACE;
const char* const kPanes = ORRERY_PANES;
const char* const kSlurmJob = ORRERY_SLURM_JOB;
const char* const kSummaryMan = ORRERY_SUMMARY_MAN;
const char* const kBatchMan = ORRERY_BATCH_MAN;
// Desktop::startMutter appends this to --config-file= for dbus-run-session, so it has to be one
// path.
const char* const kSessionBus = ORRERY_SESSION_BUS;

}  // namespace orrery::built
