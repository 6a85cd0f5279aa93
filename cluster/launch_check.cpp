#include "launch_check.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The variables in the order they are trusted.
const char* const job_size_vars[] = {"PMI_SIZE", "OMPI_COMM_WORLD_SIZE", "SLURM_STEP_NUM_TASKS"};

// A positive decimal number and nothing else, or 0.
int positive(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 1 || v > 1000000000L) return 0;
    return static_cast<int>(v);
}

const char* fromEnvironment(const char* name) { return std::getenv(name); }

}  // namespace

int launchedJobSize(const char* (*lookup)(const char* name)) {
    for (const char* name : job_size_vars) {
        const char* value = lookup(name);
        if (value != nullptr) return positive(value);
    }
    return 0;
}

void launcherHint(const char* family, const char* launcher, bool under_slurm, char* hint,
                  std::size_t size) {
    const bool openmpi = std::strcmp(family, "openmpi") == 0;
    const bool known = openmpi || std::strcmp(family, "mpich") == 0;
    if (under_slurm) {
        std::snprintf(hint, size, "%s",
                      !known   ? "under Slurm, use srun with the PMI plugin of that MPI"
                      : openmpi ? "under Slurm, use srun --mpi=pmix"
                                : "under Slurm, use srun --mpi=pmi2");
        return;
    }
    if (launcher == nullptr || *launcher == '\0') launcher = openmpi ? "mpirun" : "mpiexec";
    std::snprintf(hint, size, "use %s %s",
                  !known ? "that MPI's" : openmpi ? "Open MPI's" : "MPICH's", launcher);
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
