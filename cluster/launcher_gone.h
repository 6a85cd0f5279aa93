// A rank ends with the launcher that started it. A launcher (or its daemon
// on this node: hydra's proxy, Open MPI's daemon, slurmstepd) that has gone
// leaves a rank that waits for a job that is over, in MPI_Init or in its
// event loop, where MPI is not asked anything: it would run on with no one
// to end it.
#pragma once

// For a process that a launcher started (its job-size variables are set):
// from now on, a thread of its own that waits for its parent's end (the
// kernel's word, through a pidfd, with no wake-up meanwhile; a look a few
// times a second where the kernel has none), and SIGTERM to itself once
// the parent has gone. A process on its
// own (no launcher) is left as it is: `nohup orrery_cluster &` outlives
// its shell, as any program does.
void endWithLauncher(int launched);
