#include "launch_words.h"

#include <vector>

#include "options.h"
#include "outside.h"
#include "proc/process.h"
#include "table.h"
#include "xkit.h"

namespace batch {

namespace {

// The row of `launcher`, by what its --version prints; null, with why on
// `err`, when it cannot be run.
const launchers::Row* rowOf(const std::string& launcher, std::FILE* err) {
    proc::reportFailures(false);  // said here, as this program's own
    proc::Spawn how;
    how.searchPath = true;  // a launcher by its name, as the shell finds it
    proc::Process version;
    if (!version.start({launcher, "--version"}, how) || !version.wait(60)) {
        if (version.why().empty())
            std::fprintf(err, "orrery_batch: %s --version did not end within 60 s\n",
                         launcher.c_str());
        else
            std::fprintf(err, "orrery_batch: %s\n", version.why().c_str());
        return nullptr;
    }
    return &launchers::launcherSaying(version.out() + version.err());
}

}  // namespace

int printLaunchWords(const std::string& launcher, std::FILE* out, std::FILE* err) {
    const launchers::Row* row = rowOf(launcher, err);
    if (row == nullptr) return kFailed;
    std::vector<std::string> words;
    if (!row->env.empty()) {
        words.push_back("env");
        words.insert(words.end(), row->env.begin(), row->env.end());
    }
    for (const std::string& w : launchers::startWords(*row, launcher)) words.push_back(w);
    // A launcher of any MPI's ranks (srun) is told the one of the build's,
    // by its plugin.
    const launchers::Family* built = launchers::family(ORRERY_MPI_FAMILY);
    if (row->mpi.empty() && built != nullptr) words.push_back("--mpi=" + built->slurmPlugin);
    for (const std::string& w : words) std::fprintf(out, "%s\n", w.c_str());
    return 0;
}

int printBadEnds(const std::string& launcher, std::FILE* out, std::FILE* err) {
    const launchers::Row* row = rowOf(launcher, err);
    if (row == nullptr) return kFailed;
    for (const std::string& text : row->badEnds) std::fprintf(out, "%s\n", text.c_str());
    std::fprintf(out, "%s\n", kLauncherMismatch);
    return 0;
}

}  // namespace batch
