#include "launcher.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "proc/process.h"

namespace launchers {
inline namespace drive {

const Row* launcher(const std::string& id) {
    for (const Row& r : everyLauncher())
        if (r.id == id) return &r;
    return nullptr;
}

const Row* launcherOf(const std::string& id) {
    const Family* f = family(id);
    return f == nullptr ? nullptr : launcher(f->launcher);
}

}  // namespace drive
}  // namespace launchers

namespace orrery {

namespace {

// A word as the shell reads it back unchanged.
std::string shellQuoted(const std::string& word) {
    std::string q = "'";
    // A quote closes the quoted string, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A row of the table, with the program that runs it here.
Launcher from(const std::string& id, const std::string& name, const std::string& program) {
    Launcher l;
    static_cast<launchers::Row&>(l) = *launchers::launcher(id);
    l.name = name;
    l.path = program;
    return l;
}

using proc::onPath;

template <typename T>
void append(std::vector<T>* to, const std::vector<T>& more) {
    to->insert(to->end(), more.begin(), more.end());
}

// Where each family's own launcher is here, on PATH by its row's program
// (Debian's name for it); "" where it is not.
std::string foundLauncher(const launchers::Family& f) {
    const launchers::Row* own = launchers::launcher(f.launcher);
    return own != nullptr ? onPath(own->program) : "";
}

// The build's family; MPICH's, the first, for a build without a family the
// table knows, as its launchers are MPICH's kin.
const launchers::Family& builtFamily() {
    const launchers::Family* f = launchers::family(ORRERY_MPI);
    return f != nullptr ? *f : launchers::everyFamily().front();
}

}  // namespace

const Launcher& builtLauncher() {
    static const Launcher l = from(builtFamily().launcher, builtFamily().launcher, MPIEXEC);
    return l;
}

const Launcher* otherLauncher(std::string* wanted) {
    static const launchers::Family* other = [] {
        for (const launchers::Family& f : launchers::everyFamily())
            if (f.id != builtFamily().id) return &f;
        return static_cast<const launchers::Family*>(nullptr);
    }();
    if (other == nullptr) return nullptr;
    if (wanted != nullptr) *wanted = launchers::launcher(other->launcher)->program;
    static const Launcher l = from(other->launcher, other->launcher, foundLauncher(*other));
    return l.path.empty() ? nullptr : &l;
}

const std::vector<Launcher>& matchingLaunchers() {
    static const std::vector<Launcher> all = [] {
        std::vector<Launcher> v = {builtLauncher()};
        for (const launchers::Row& r : launchers::everyLauncher()) {
            // The build's own launcher already leads the list, so its row is passed over here.
            if (r.id == builtLauncher().id || r.mpi != ORRERY_MPI || r.allocation) continue;
            const std::string program = onPath(r.program);
            if (!program.empty()) v.push_back(from(r.id, r.id, program));
        }
        return v;
    }();
    return all;
}

std::vector<const Launcher*> launchersHere() {
    std::vector<const Launcher*> v;
    for (const Launcher& l : matchingLaunchers()) v.push_back(&l);
    return v;
}

Launcher srunLauncher(const std::string& plugin) {
    Launcher l = from("srun", "srun --mpi=" + plugin, SRUN);
    l.always.insert(l.always.begin(), "--mpi=" + plugin);
    return l;
}

Launcher sallocHydra(int ranks) {
    Launcher l = from("salloc", "salloc with hydra", SALLOC);
    const launchers::Family* family = launchers::family(l.mpi);
    const Launcher inner = from(l.inside, l.inside, family ? foundLauncher(*family) : "");
    l.always = {"-n", std::to_string(ranks), inner.path};
    append(&l.always, inner.label);
    append(&l.always, inner.always);
    append(&l.env, inner.env);
    return l;
}

std::vector<std::string> jobArgv(const Launcher& l, int ranks,
                                 const std::vector<std::vector<std::string>>& perRank) {
    std::vector<std::string> argv = launchers::startWords(l, l.path);
    bool same = true;
    for (const auto& words : perRank) same = same && words == perRank.front();
    if (same || perRank.size() < 2) {
        argv.insert(argv.end(), {"-n", std::to_string(ranks)});
        argv.insert(argv.end(), perRank.front().begin(), perRank.front().end());
        return argv;
    }
    if (!l.mpmd) {
        // One program for every rank: a shell that runs the rank's own words,
        // chosen by the variable that tells it its rank.
        std::string script = "case $" + l.rankVars.front() + " in";
        for (size_t r = 0; r < perRank.size(); ++r) {
            script += " " + std::to_string(r) + ") exec";
            for (const std::string& w : perRank[r]) script += " " + shellQuoted(w);
            script += " ;;";
        }
        script += " esac; exit 127";
        argv.insert(argv.end(), {"-n", std::to_string(ranks), "/bin/sh", "-c", script});
        return argv;
    }
    for (size_t r = 0; r < perRank.size(); ++r) {
        if (r > 0) argv.push_back(":");
        argv.insert(argv.end(), {"-n", "1"});
        argv.insert(argv.end(), perRank[r].begin(), perRank[r].end());
    }
    return argv;
}

void PrintTo(const Launcher* l, std::ostream* os) { *os << (l == nullptr ? "no launcher" : l->id); }

}  // namespace orrery
