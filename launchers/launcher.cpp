/*
 * Describes the launchers a job can be started with, and builds the command line for one. make()
 * holds the Open MPI and hydra settings, which are combined with program paths fixed at build
 * time; the salloc launcher adapts hydra's, and srun's is filled in by itself. jobArgv() reads the
 * finished description but not its `env`, which is left to the caller.
 */
#include "launcher.h"

namespace orrery {

namespace {

// A word as the shell reads it back unchanged.
std::string shellQuoted(const std::string& word) {
    // Single quotes stop all expansion, and a quote inside closes, escapes and reopens them: it's
    // becomes 'it'\''s'. An empty word becomes '' and so stays an argument.
    std::string q = "'";
    for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Any `mpi` other than "openmpi" gets hydra's settings.
Launcher make(const std::string& mpi, const std::string& program) {
    Launcher l;
    l.program = program;
    if (mpi == "openmpi") {
        l.name = "mpirun";
        l.label = {"--tag-output"};
        l.always = {"--allow-run-as-root", "--oversubscribe"};
        // Open MPI ranks inherit these too; they only say that running as
        // root is meant.
        l.env = {"OMPI_ALLOW_RUN_AS_ROOT=1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1"};
        l.notices = {labels::kOpenMpiNotice};
        l.rankVar = "OMPI_COMM_WORLD_RANK";
        l.form = labels::Form::OpenMpi;
        // Open MPI 5.0.7's mpirun (Debian 13) crashes on any "A : B" line.
        l.mpmd = false;
    } else {
        l.name = "hydra";
        l.label = {"-l"};
        l.forwarders = {"hydra_pmi_proxy"};
        l.notices = {labels::kHydraNotice};
        l.rankVar = "PMI_RANK";
        l.form = labels::Form::Hydra;
    }
    return l;
}

}  // namespace

const Launcher& builtLauncher() {
    static const Launcher l = make(ORRERY_MPI, MPIEXEC);
    return l;
}

const Launcher* otherLauncher(std::string* wanted) {
    const bool openmpi = std::string(ORRERY_MPI) == "openmpi";
    if (wanted != nullptr) *wanted = openmpi ? "mpiexec.mpich" : "mpirun.openmpi";
    static const Launcher l =
        openmpi ? make("mpich", MPIEXEC_MPICH) : make("openmpi", MPIRUN_OPENMPI);
    return l.program.empty() ? nullptr : &l;
}

Launcher srunLauncher(const std::string& plugin) {
    Launcher l;
    l.name = "srun --mpi=" + plugin;
    l.program = SRUN;
    l.label = {"-l"};
    l.always = {"--mpi=" + plugin, "-O"};
    l.forwarders = {"slurmstepd"};
    l.notices = {labels::kSrunNotice};
    l.rankVar = "SLURM_PROCID";
    l.form = labels::Form::Srun;
    l.mpmd = false;
    return l;
}

Launcher sallocHydra(int ranks) {
    Launcher l = make("mpich", MPIEXEC_MPICH);
    l.name = "salloc with hydra";
    l.program = SALLOC;
    l.always = {"-n", std::to_string(ranks), MPIEXEC_MPICH};
    // jobArgv() puts `label` ahead of `always`, where salloc would take hydra's -l for its own.
    // Moving it behind hydra's path gives, for 4 ranks, salloc -n 4, hydra's path, -l, -n 4 and
    // the words.
    l.always.insert(l.always.end(), l.label.begin(), l.label.end());
    l.label.clear();
    l.forwarders.push_back("slurmstepd");
    l.notices.push_back(labels::kSallocNotice);
    l.mpmd = false;
    return l;
}

std::vector<std::string> jobArgv(const Launcher& l, int ranks,
                                 const std::vector<std::vector<std::string>>& perRank) {
    std::vector<std::string> argv = {l.program};
    argv.insert(argv.end(), l.label.begin(), l.label.end());
    argv.insert(argv.end(), l.always.begin(), l.always.end());
    bool same = true;
    // `perRank` must hold at least one entry, since front() is read below. A single entry serves
    // all `ranks` processes.
    for (const auto& words : perRank) same = same && words == perRank.front();
    if (same || perRank.size() < 2) {
        argv.insert(argv.end(), {"-n", std::to_string(ranks)});
        argv.insert(argv.end(), perRank.front().begin(), perRank.front().end());
        return argv;
    }
    if (!l.mpmd) {
        // One program for every rank: a shell that runs the rank's own words,
        // chosen by the variable that tells it its rank.
        std::string script = "case $" + l.rankVar + " in";
        // Two ranks running a and b under PMI_RANK give: case $PMI_RANK in 0) exec 'a' ;; 1) exec
        // 'b' ;; esac; exit 127. exec puts the program in the shell's place, so its exit status is
        // the rank's. A rank with no entry matches no case and ends with 127.
        for (size_t r = 0; r < perRank.size(); ++r) {
            script += " " + std::to_string(r) + ") exec";
            for (const std::string& w : perRank[r]) script += " " + shellQuoted(w);
            script += " ;;";
        }
        script += " esac; exit 127";
        argv.insert(argv.end(), {"-n", std::to_string(ranks), "/bin/sh", "-c", script});
        return argv;
    }
    // Here the number of entries sets the job's size, not `ranks`, and their order sets which rank
    // runs which words.
    for (size_t r = 0; r < perRank.size(); ++r) {
        if (r > 0) argv.push_back(":");
        argv.insert(argv.end(), {"-n", "1"});
        argv.insert(argv.end(), perRank[r].begin(), perRank[r].end());
    }
    return argv;
}

}  // namespace orrery
