#include "lineage.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "proc/process.h"
#include "proc/procfs.h"

namespace orrery {

namespace {

bool among(const std::vector<pid_t>& v, pid_t pid) {
    return std::find(v.begin(), v.end(), pid) != v.end();
}

// Every lineage of this process: a test may watch two runs at once, and
// each one's root is not the other's.
std::vector<const Lineage*> lineages;

}  // namespace

void keepDescendants() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

Lineage::Lineage() : self_(getpid()) {
    keepDescendants();
    for (const proc::ProcInfo& p : proc::treeOf(self_))
        if (p.ppid == self_) own_.push_back(p.pid);
    lineages.push_back(this);
}

// What came back to this process and has ended is reaped, the run's roots
// excepted, which their own handles wait for.
Lineage::~Lineage() {
    look();
    lineages.erase(std::find(lineages.begin(), lineages.end(), this));
}

void Lineage::follow(pid_t root) { roots_.push_back(root); }

// A child of this process is the run's unless it was there before the run
// began or is another run's root: the roots are children, and what came
// back is.
bool Lineage::runs(const proc::ProcInfo& child) const {
    if (among(own_, child.pid)) return false;
    for (const Lineage* other : lineages)
        if (other != this && among(other->roots_, child.pid)) return false;
    return true;
}

std::vector<proc::ProcInfo> Lineage::look() {
    std::vector<proc::ProcInfo> run;
    std::map<pid_t, std::string> names{{self_, ""}};
    parents_.clear();
    const std::vector<proc::ProcInfo> tree = proc::treeOf(self_);
    // The tree lists a process before those below it: a process is the
    // run's when its parent is, or when it is a child of this one that the
    // run has.
    std::map<pid_t, bool> ofRun{{self_, false}};
    for (const proc::ProcInfo& p : tree) {
        if (p.pid == self_) continue;
        names[p.pid] = p.comm;
        const bool mine = p.ppid == self_ ? runs(p) : ofRun[p.ppid];
        ofRun[p.pid] = mine;
        if (!mine) continue;
        if (!p.alive()) {
            // Ended and come back here: no handle of the test's waits for it.
            if (p.ppid == self_ && !among(roots_, p.pid)) waitpid(p.pid, nullptr, WNOHANG);
            continue;
        }
        run.push_back(p);
    }
    for (const proc::ProcInfo& p : run) parents_[p.pid] = names[p.ppid];
    return run;
}

std::string Lineage::left() {
    std::ostringstream out;
    for (const proc::ProcInfo& p : look()) {
        // Where it waits, for a run that does not end.
        std::string wchan;
        std::getline(std::ifstream("/proc/" + std::to_string(p.pid) + "/wchan"), wchan);
        out << " " << p.pid << " (" << p.comm << ", " << p.state << (wchan.empty() ? "" : " in ")
            << wchan << ")";
    }
    return out.str();
}

bool Lineage::gone(double seconds) {
    return proc::waitUntil([this] { return look().empty(); }, seconds);
}

bool isWrapper(const proc::ProcInfo& p, const std::string& parentName, pid_t root) {
    if (p.comm != "orrery_batch" || p.exitSignal == 0) return false;
    return p.pid == root || p.sid == p.pid || (parentName != "orrery_batch" && p.ppid != getpid());
}

}  // namespace orrery
