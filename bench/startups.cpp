// Start-up against job size, beside the MPI floor, and orrery_single's.
#include <algorithm>
#include <string>
#include <vector>

#include "drive.h"
#include "experiments.h"
#include "labels.h"
#include "launcher.h"
#include "outside.h"
#include "proc/process.h"
#include "proc/procfs.h"
#include "proc_drive.h"
#include "summary.h"
#include "xkit_drive.h"

namespace bench {

namespace {

// A job of `ranks` ranks, each on its own display: seconds from the
// launcher's start until every window is mapped and until every rank's
// first line; each rank's resident memory then, into `rankKiB` when given.
void startJob(Displays& d, int ranks, StartupResult* into, std::vector<double>* rankKiB) {
    proc::Process p;
    const double t0 = proc::now();
    start(d, &p, job(d, ORRERY_CLUSTER, ranks, true));
    Lines out(&p);
    double windows = -1, lines = -1;
    const bool up = proc::waitUntil(
        [&] {
            if (windows < 0) {
                bool all = true;
                for (int r = 0; r < ranks && all; ++r)
                    all = !xkit::findWindows(d[static_cast<size_t>(r)], kWindowTitle).empty();
                if (all) windows = proc::now() - t0;
            }
            if (lines < 0) {
                const std::vector<size_t> n = out.perRank(ranks);
                if (std::all_of(n.begin(), n.end(), [](size_t k) { return k > 0; }))
                    lines = proc::now() - t0;
            }
            return windows >= 0 && lines >= 0;
        },
        kDeadline);
    if (!up) throw Failure("a job of " + std::to_string(ranks) + " did not start: " + p.err());
    into->windows.push_back(windows);
    into->lines.push_back(lines);
    if (rankKiB != nullptr) {
        rankKiB->clear();
        for (const pid_t pid : proc::descendants(p.pid(), "orrery_cluster"))
            rankKiB->push_back(static_cast<double>(proc::residentKiB(pid)));
    }
    finish(d, &p);
}

// The same launcher starting `ranks` ranks that only join, print a line and
// leave: started when every rank has printed.
double startFloor(Displays& d, int ranks) {
    proc::Process p;
    const double t0 = proc::now();
    start(d, &p, job(d, ORRERY_MPI_START, ranks, false));
    double t = -1;
    const bool up = proc::waitUntil(
        [&] {
            static const std::string started = "started";  // what each rank prints
            std::vector<bool> seen(static_cast<size_t>(ranks), false);
            for (const std::string& l : proc::lines(p.out())) {
                labels::Label label;
                if (labels::labelAt(l, 0, {orrery::builtLauncher().form}, &label) &&
                    l.compare(label.length, started.size(), started) == 0 &&
                    label.rank < seen.size())
                    seen[label.rank] = true;
            }
            if (std::find(seen.begin(), seen.end(), false) != seen.end()) return false;
            t = proc::now() - t0;
            return true;
        },
        kDeadline);
    if (!up)
        throw Failure("the MPI floor of " + std::to_string(ranks) + " did not start: " + p.err());
    p.wait(kDeadline);
    finish(d, &p);
    return t;
}

}  // namespace

void startups(Displays& d, const Options& o, Results* r) {
    r->jobs.clear();
    for (const int n : kJobSizes) r->jobs.push_back(StartupResult{n, {}, {}, {}});
    for (int rep = 0; rep < o.startups; ++rep) {
        for (StartupResult& s : r->jobs) {
            std::fprintf(stderr, "start-up %d/%d: %d ranks\n", rep + 1, o.startups, s.ranks);
            const bool largest = &s == &r->jobs.back() && rep == 0;
            startJob(d, s.ranks, &s, largest ? &r->rankKiB : nullptr);
            s.floor.push_back(startFloor(d, s.ranks));
        }
    }
}

std::vector<double> singleStartups(Displays& d, int count) {
    std::fprintf(stderr, "start-up of orrery_single\n");
    std::vector<double> t;
    for (int i = 0; i < count; ++i) {
        proc::Process p;
        const double t0 = proc::now();
        start(d, &p, {ORRERY_SINGLE});
        Lines out(&p);
        if (!proc::waitUntil([&] { return out.count() >= 1; }, kDeadline))
            throw Failure("no first line from orrery_single");
        t.push_back(proc::now() - t0);
        finish(d, &p);
    }
    return t;
}

}  // namespace bench
