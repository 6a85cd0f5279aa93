// The launch check of orrery_cluster: a launcher that does not match the
// MPI library starts every process as rank 0 of a job of one, and each then
// draws the scene as if alone. What the program reads of the launcher's
// environment, and the one line it writes beyond its timing lines when the
// two do not match (the window's class reads RESOURCE_NAME, and
// display_failure.cpp sets hwloc's components, each for its own part).
#pragma once

#include <cstddef>
#include <cstdio>

// The size of the job the launcher started, as it tells its processes, by
// the launchers' table's rule (launchers::jobSize): the first of the rows'
// size variables, in the table's order, that holds a positive whole
// number; 0 when none does. `lookup` reads one variable, as getenv does.
// The allocation's SLURM_NTASKS is in no row: a job of one inside a bigger
// allocation is a correct job of one.
int launchedJobSize(const char* (*lookup)(const char* name));

// The launcher to use instead, for the MPI family this program was built
// with ("mpich", which its derivatives count as, "openmpi" or "unknown"):
// srun with the PMI plugin that the family speaks under Slurm, elsewhere
// the family's own launcher by the name it was found under when building
// (`launcher`: mpiexec, or Debian's mpiexec.mpich and mpirun.openmpi, whose
// plain names follow whichever MPI the system chose). Written into `hint`,
// cut to fit `size`.
void launcherHint(const char* family, const char* launcher, bool under_slurm, char* hint,
                  std::size_t size);

// Writes one line on `out`, ending with the hint, when MPI's world has one
// process but the launcher started more; returns whether it wrote.
bool reportMismatch(int world_size, int launched, const char* hint, std::FILE* out);

// All of it, for this process: its environment (SLURM_JOB_ID says it runs
// under Slurm), the family and launcher it was built with, and standard
// error.
void checkLaunch(int world_size);
