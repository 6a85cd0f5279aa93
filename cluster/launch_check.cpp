#include "launch_check.h"

#include <cstdlib>

#include "outside.h"
#include "table.h"

namespace {

// Gives getenv the exact signature that `lookup` has, with a const result.
const char* fromEnvironment(const char* name) { return std::getenv(name); }

}  // namespace

int launchedJobSize(const char* (*lookup)(const char* name)) {
    const long n = launchers::jobSize(lookup);
    // The upper bound keeps the cast within int; anything outside 1 to 1000000000 counts as
    // unknown, which reportMismatch passes over in silence.
    return n < 1 || n > 1000000000L ? 0 : static_cast<int>(n);
}

void launcherHint(const char* family, const char* launcher, bool under_slurm, char* hint,
                  std::size_t size) {
    const launchers::Family* own = launchers::family(family);
    if (under_slurm) {
        if (own == nullptr)
            std::snprintf(hint, size, "under Slurm, use srun with the PMI plugin of that MPI");
        else
            std::snprintf(hint, size, "under Slurm, use srun --mpi=%s", own->slurmPlugin.c_str());
        return;
    }
    // A launcher the build did not name goes by its family's plain name, or
    // by the MPI standard's.
    if (launcher == nullptr || *launcher == '\0')
        launcher = own != nullptr ? own->plainLauncher.c_str() : "mpiexec";
    if (own == nullptr)
        std::snprintf(hint, size, "use that MPI's %s", launcher);
    else
        std::snprintf(hint, size, "use %s's %s", own->name.c_str(), launcher);
}

bool reportMismatch(int world_size, int launched, const char* hint, std::FILE* out) {
    if (world_size != 1 || launched <= 1) return false;
    std::fprintf(out,
                 "orrery_cluster: MPI sees a job of 1 process, but the launcher started %d: the "
                 "launcher %s (%s)\n",
                 launched, kLauncherMismatch, hint);
    std::fflush(out);
    return true;
}

void checkLaunch(int world_size) {
    const bool under_slurm = fromEnvironment("SLURM_JOB_ID") != nullptr;
    char hint[256];
    launcherHint(ORRERY_MPI_FAMILY, ORRERY_MPI_LAUNCHER_NAME, under_slurm, hint, sizeof hint);
    reportMismatch(world_size, launchedJobSize(fromEnvironment), hint, stderr);
}
