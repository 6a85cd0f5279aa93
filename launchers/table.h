// The MPI launchers the project knows, one row each: how a job's command
// line is formed and its output labelled, what a rank is told. The rows
// say nothing of where a launcher is installed: orrery_batch reads them
// as they are, and the harness adds the programs it found (harness/launcher.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "labels.h"

namespace launchers {

struct Row {
    std::string id;  // the row's name in tests and messages: "hydra"
    // Options that label each line of output with its rank.
    std::vector<std::string> label;
    // Options it always needs here: Open MPI's to run as root and to run
    // more ranks than there are cores; srun's to do the same.
    std::vector<std::string> always;
    // Environment it needs, as "NAME=value".
    std::vector<std::string> env;
    // Command names of the processes between a rank and the launcher that
    // forward the rank's output.
    std::vector<std::string> forwarders;
    // The launcher's own notices.
    std::vector<labels::Notice> notices;
    // The environment variables that tell a rank its rank, the one a
    // script picks a rank's words by first.
    std::vector<std::string> rankVars;
    // The environment variables that tell a rank how many ranks the job has.
    std::vector<std::string> sizeVars;
    // The form of its labels. Open MPI's labels each read of a rank's
    // output, not each line, and the reader puts such pieces back together.
    labels::Form form = labels::Form::Hydra;
    // Starts different programs per rank as "-n 1 A : -n 1 B"; otherwise a
    // job runs one shell per rank that picks the rank's own words.
    bool mpmd = true;
    // The row of the launcher that it runs inside it ("hydra", in salloc's
    // allocation), or "": that one's program, label and always-needed
    // options follow this row's own. Everything else a job of it shows (the
    // forwarders, notices, variables and label form of both) is this row's.
    std::string inside;
    // What its --version prints, any of them, by which a script's launcher
    // is told to be this row's (the first row, in the table's order).
    std::vector<std::string> says;
    // The name it is installed under, which the harness looks for on PATH.
    std::string program;
    // The MPI family whose ranks it starts (a Family's id), or "" for any:
    // srun, whose --mpi plugin says which.
    std::string mpi;
    // Whether it runs only inside a Slurm allocation, or starts one.
    bool allocation = false;
    // What it writes when a rank of its job ended badly (killed, or
    // without finalizing), any of them: a job that ends clean shows none.
    std::vector<std::string> badEnds;
};

// Every row, in the order their rank variables are read.
const std::vector<Row>& everyLauncher();

// The MPI families, a row each: what a build, a launcher's row and the
// launch check's hint know an MPI by. MPICH's derivatives (Intel MPI,
// MVAPICH, Cray MPICH) are MPICH's family. A new family is a row, and its
// own launcher a row of everyLauncher().
struct Family {
    std::string id;             // as a build and a row name it: "mpich"
    std::string name;           // in messages: "MPICH"
    std::string launcher;       // its own launcher's row: "hydra"
    std::string plainLauncher;  // the name that launcher goes by on a cluster: "mpiexec"
    std::string slurmPlugin;    // the plugin of srun (--mpi=) its ranks speak under Slurm
};
const std::vector<Family>& everyFamily();

// The family of `id`; nullptr for one not known ("unknown", "").
const Family* family(const std::string& id);

// The first row whose `says` is in what a launcher's --version printed;
// when none is, the first row of all, MPICH's hydra, which the launchers
// of MPICH's kin (a vendor's, one the table does not know) are.
const Row& launcherSaying(const std::string& version);

// The words a job's command line under `row` starts with: the program that
// runs it, its labelling options and those it always needs.
std::vector<std::string> startWords(const Row& row, const std::string& program);

// The variables that tell a task its rank, every row's, each once, in the
// rows' order.
std::vector<std::string> rankVariables();

// Likewise the variables that tell a task the job's size.
std::vector<std::string> sizeVariables();

// A variable's value by its name, or null when it is not set: getenv, or a
// process's environment as /proc shows it.
using Lookup = std::function<const char*(const char* name)>;

// What a task is told, by one rule for every reader: the first of the
// variables (in the rows' order) whose value is a whole decimal number, at
// least 0 for the rank and 1 for the size, and nothing else; -1 when none
// is. A variable set to something else (empty, say) is passed over: the
// next launcher's may still say it.
long taskRank(const Lookup& lookup);
long jobSize(const Lookup& lookup);

}  // namespace launchers
