#include "table.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace launchers {

const std::vector<Row>& everyLauncher() {
    // clang-format off
    static const std::vector<Row> rows = {
        // id        label             always
        //           env
        //           forwarders        notices
        //           rank variables    size variables
        //           form                        mpmd  inside
        //           says (its --version)     program           mpi        allocation
        //           a rank's bad end
        {"hydra",    {"-l"},           {},
                     {},
                     {"hydra_pmi_proxy"}, {labels::kHydraNotice},
                     {"PMI_RANK"},     {"PMI_SIZE"},
                     labels::Form::Hydra,   true,   "",
                     {"HYDRA"},               "mpiexec.mpich",  "mpich",   false,
                     {"BAD TERMINATION"}},
        // Open MPI's ranks inherit its variables too, which only say that
        // running as root is meant. Open MPI 5.0.7's mpirun (Debian 13)
        // crashes on any "A : B" line.
        {"mpirun",   {"--tag-output"}, {"--allow-run-as-root", "--oversubscribe"},
                     {"OMPI_ALLOW_RUN_AS_ROOT=1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1"},
                     {},                {labels::kOpenMpiNotice},
                     {"OMPI_COMM_WORLD_RANK", "PMIX_RANK"}, {"OMPI_COMM_WORLD_SIZE"},
                     labels::Form::OpenMpi, false,  "",
                     {"Open MPI", "OpenRTE"}, "mpirun.openmpi", "openmpi", false,
                     {"noticed that process rank"}},
        // -O: more tasks than a node has cores. -K: a task that fails ends
        // the step, whose other ranks would wait in MPI_Finalize for ever.
        {"srun",     {"-l"},           {"-O", "-K"},
                     {},
                     {"slurmstepd"},    {labels::kSrunNotice},
                     {"SLURM_PROCID"}, {"SLURM_STEP_NUM_TASKS"},
                     labels::Form::Srun,    false,  "",
                     {"slurm"},               "srun",           "",        true,
                     {"srun: error: "}},
        // An allocation that hydra starts its proxies in, through Slurm:
        // hydra's labels, forwarders and variables, inside salloc's.
        {"salloc",   {},               {},
                     {},
                     {"hydra_pmi_proxy", "slurmstepd"},
                                       {labels::kHydraNotice, labels::kSallocNotice},
                     {"PMI_RANK"},     {"PMI_SIZE"},
                     labels::Form::Hydra,   false,  "hydra",
                     {},                      "salloc",         "mpich",   true,
                     {"BAD TERMINATION"}},
    };
    // clang-format on
    return rows;
}

const std::vector<Family>& everyFamily() {
    // clang-format off
    static const std::vector<Family> rows = {
        // id        name        launcher  plain      srun plugin
        {"mpich",    "MPICH",    "hydra",  "mpiexec", "pmi2"},
        {"openmpi",  "Open MPI", "mpirun", "mpirun",  "pmix"},
    };
    // clang-format on
    return rows;
}

const Family* family(const std::string& id) {
    for (const Family& f : everyFamily())
        if (f.id == id) return &f;
    return nullptr;
}

const Row& launcherSaying(const std::string& version) {
    // The match is a case-sensitive substring search. Row order decides, not the position in the
    // text, and a row with no `says`, such as salloc's, cannot be matched.
    for (const Row& r : everyLauncher())
        for (const std::string& words : r.says)
            if (version.find(words) != std::string::npos) return r;
    return everyLauncher().front();
}

// The row's `inside` is not followed: for salloc this gives the program alone, and the inner
// launcher's words have to be added after it.
std::vector<std::string> startWords(const Row& row, const std::string& program) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), row.label.begin(), row.label.end());
    words.insert(words.end(), row.always.begin(), row.always.end());
    return words;
}

namespace {

// The member pointer lets one loop serve both variable lists. PMI_RANK, which the hydra and salloc
// rows share, is kept once, at its first place.
std::vector<std::string> everyRows(std::vector<std::string> Row::*vars) {
    std::vector<std::string> all;
    for (const Row& r : everyLauncher())
        for (const std::string& v : r.*vars)
            if (std::find(all.begin(), all.end(), v) == all.end()) all.push_back(v);
    return all;
}

}  // namespace

std::vector<std::string> rankVariables() { return everyRows(&Row::rankVars); }

std::vector<std::string> sizeVariables() { return everyRows(&Row::sizeVars); }

namespace {

long firstWhole(const std::vector<std::string>& names, const Lookup& lookup, long least) {
    for (const std::string& name : names) {
        const char* v = lookup(name.c_str());
        // strtol would accept leading spaces or a sign, so the first character must be a digit.
        // This also keeps results from being negative, which leaves -1 free to mean none.
        if (v == nullptr || *v < '0' || *v > '9') continue;
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an old error would
        // otherwise reject a good value. "12x" is passed over because `end` stops at the x.
        errno = 0;
        const long n = std::strtol(v, &end, 10);
        if (errno == 0 && *end == '\0' && n >= least) return n;
    }
    return -1;
}

}  // namespace

// When both PMI_RANK and SLURM_PROCID hold valid numbers, PMI_RANK wins, as hydra's row comes
// before srun's.
long taskRank(const Lookup& lookup) {
    static const std::vector<std::string> names = rankVariables();
    return firstWhole(names, lookup, 0);
}

long jobSize(const Lookup& lookup) {
    static const std::vector<std::string> names = sizeVariables();
    // A size of 0 is passed over like a malformed one, and the next variable is tried.
    return firstWhole(names, lookup, 1);
}

}  // namespace launchers
