// The launchers the harness (the tests and the benchmark) starts jobs
// with: the table's rows, with the programs configure found. The harness
// names a launcher's options, its helper processes and its notices nowhere
// else: the scripts take a row's words from xdrive launcher.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "table.h"

// The table's lookups that only the harness makes.
namespace launchers {
inline namespace drive {

// The row of `id`; nullptr for a launcher not known.
const Row* launcher(const std::string& id);

// The own launcher of an MPI family; nullptr for a family not known.
const Row* launcherOf(const std::string& family);

}  // namespace drive
}  // namespace launchers

namespace orrery {

// A row of the launchers' table, with the program that runs it here.
struct Launcher : launchers::Row {
    std::string name;  // for messages: "hydra", "mpirun", "srun --mpi=pmi2"
    // The launcher itself, as found here; the row's `program` is its
    // installed name.
    std::string path;
};

// The launcher of the MPI that orrery_cluster was built with.
const Launcher& builtLauncher();

// The launcher of the other MPI (Open MPI's mpirun beside an MPICH build,
// MPICH's hydra beside an Open MPI build), or nullptr when configure did not
// find it; `wanted` gets the program's name either way. It does not match
// the library, and starts a job of singletons.
const Launcher* otherLauncher(std::string* wanted = nullptr);

// The launchers a job of the build's orrery_cluster runs under here
// without Slurm: the build's own first, then every other row for the
// build's MPI that needs no allocation and whose program is on PATH. The
// cluster tests' main paths run over them, so that a new row gets them.
const std::vector<Launcher>& matchingLaunchers();
// The same, by address, for a parameterised test's rows.
std::vector<const Launcher*> launchersHere();
// A row in a test's name and message: its id.
void PrintTo(const Launcher* l, std::ostream* os);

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
