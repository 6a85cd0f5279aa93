#include "launch_check.h"

#include <cstdlib>
#include <cstring>

#include "table.h"

namespace {

const char* fromEnvironment(const char* name) { return std::getenv(name); }

}  // namespace

int launchedJobSize(const char* (*lookup)(const char* name)) {
    const long n = launchers::jobSize(lookup);
    return n < 1 || n > 1000000000L ? 0 : static_cast<int>(n);
}

void launcherHint(const char* family, const char* launcher, bool under_slurm, char* hint,
                  std::size_t size) {
    const bool openmpi = std::strcmp(family, "openmpi") == 0;
    const bool known = openmpi || std::strcmp(family, "mpich") == 0;
    if (under_slurm) {
        std::snprintf(hint, size, "%s",
                      !known    ? "under Slurm, use srun with the PMI plugin of that MPI"
                      : openmpi ? "under Slurm, use srun --mpi=pmix"
                                : "under Slurm, use srun --mpi=pmi2");
        return;
    }
    if (launcher == nullptr || *launcher == '\0') launcher = openmpi ? "mpirun" : "mpiexec";
    std::snprintf(hint, size, "use %s %s",
                  !known    ? "that MPI's"
                  : openmpi ? "Open MPI's"
                            : "MPICH's",
                  launcher);
}

bool reportMismatch(int world_size, int launched, const char* hint, std::FILE* out) {
    if (world_size != 1 || launched <= 1) return false;
    std::fprintf(out,
                 "orrery_cluster: MPI sees a job of 1 process, but the launcher started %d: the "
                 "launcher does not match the MPI library this program was built with (%s)\n",
                 launched, hint);
    std::fflush(out);
    return true;
}

void checkLaunch(int world_size) {
    const bool under_slurm = fromEnvironment("SLURM_JOB_ID") != nullptr;
    char hint[256];
    launcherHint(ORRERY_MPI_FAMILY, ORRERY_MPI_LAUNCHER_NAME, under_slurm, hint, sizeof hint);
    reportMismatch(world_size, launchedJobSize(fromEnvironment), hint, stderr);
}
