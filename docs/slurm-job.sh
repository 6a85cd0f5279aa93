#!/bin/bash
#SBATCH --job-name=orrery
#SBATCH --ntasks=4
#SBATCH --output=timing-%j.txt
#SBATCH --error=errors-%j.txt
# Each task runs orrery_cluster on a virtual X server of its own, sets it
# turning, and closes it after 500 redraws; the labelled timing lines go to
# timing-JOBID.txt. MPICH's ranks start through srun's PMI-2 plugin; for
# Open MPI use --mpi=pmix. -K: a task that fails ends the step, whose other
# ranks would wait for it in MPI_Finalize until the job's time limit.
srun -K --mpi=pmi2 -l orrery_batch --frames 500 -- orrery_cluster
