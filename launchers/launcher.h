// What the harness (the tests and the benchmark) knows of an MPI launcher,
// in one place: nothing else in them names a launcher's options, its
// helper processes or its notices.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "labels.h"

namespace orrery {

struct Launcher {
    std::string name;     // for messages: "hydra", "mpirun", "srun"
    std::string program;  // the launcher itself
    // Options that label each line of output with its rank.
    std::vector<std::string> label;
    // Options it always needs here: to run as root, and to run more ranks
    // than there are cores.
    std::vector<std::string> always;
    // Environment it needs, as "NAME=value".
    std::vector<std::string> env;
    // Command names of the processes between a rank and the launcher that
    // forward the rank's output.
    std::vector<std::string> forwarders;
    // How the launcher's own notices begin. Hydra writes its notes at once
    // when signalled, even in the middle of a rank's line.
    std::vector<std::string> notices;
    // The environment variable that tells a rank its rank.
    std::string rankVar;
    // The form of its labels. Open MPI's labels each read of a rank's
    // output, not each line, and the reader puts such pieces back together.
    labels::Form form = labels::Form::Hydra;
    // Starts different programs per rank as "-n 1 A : -n 1 B"; otherwise
    // jobArgv runs one shell per rank that picks the rank's own words.
    bool mpmd = true;
};

// The launcher of the MPI that orrery_cluster was built with.
const Launcher& builtLauncher();

// The launcher of the other MPI (Open MPI's mpirun beside an MPICH build,
// MPICH's hydra beside an Open MPI build), or nullptr when configure did not
// find it; `wanted` gets the program's name either way. It does not match
// the library, and starts a job of singletons.
const Launcher* otherLauncher(std::string* wanted = nullptr);

// srun, with its --mpi plugin ("pmi2", "pmix", "none").
Launcher srunLauncher(const std::string& plugin);

// MPICH's hydra inside a Slurm allocation of `ranks` tasks (salloc), which
// starts its proxies through Slurm.
Launcher sallocHydra(int ranks);

// The command line that starts `ranks` processes, each running the words
// `perRank(r)` gives (in the MPMD form when they differ), with the
// launcher's label and the options it always needs.
std::vector<std::string> jobArgv(const Launcher& l, int ranks,
                                 const std::vector<std::vector<std::string>>& perRank);

}  // namespace orrery
