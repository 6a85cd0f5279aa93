// The frame times of every series, and the renderer the floor names.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "drive.h"
#include "experiments.h"
#include "outside.h"
#include "proc/process.h"
#include "summary.h"
#include "xkit_drive.h"

namespace bench {

namespace {

// orrery_cluster with every rank turning, each on its own display; rank 0's
// frame times and every rank's wall-clock rate.
Run cluster(Displays& d, int ranks, size_t frames) {
    proc::Process p;
    start(d, &p, job(d, ORRERY_CLUSTER, ranks, true));
    Lines out(&p);
    for (int r = 0; r < ranks; ++r) {
        Display* dpy = d[static_cast<size_t>(r)];
        const std::vector<Window> w = xkit::waitWindows(dpy, kWindowTitle, 1, kDeadline);
        if (w.empty()) throw Failure("rank " + std::to_string(r) + " opened no window");
        setTurning(dpy, w[0]);
    }
    const bool warm = proc::waitUntil(
        [&] {
            const std::vector<size_t> n = out.perRank(ranks);
            return std::all_of(n.begin(), n.end(), [](size_t k) { return k >= 100; });
        },
        kDeadline);
    if (!warm) throw Failure("a rank does not redraw:" + counted(out.perRank(ranks)));
    constexpr size_t kPerRedraw = kClusterLinesPerRedraw;
    const std::vector<size_t> c0 = out.perRank(ranks);
    const double t0 = proc::now();
    if (!proc::waitUntil([&] { return out.perRank(ranks)[0] >= c0[0] + kPerRedraw * frames + 1; },
                         kDeadline))
        throw Failure("too few frames from rank 0:" + counted(out.perRank(ranks)));
    proc::pump(0);
    const std::vector<size_t> c1 = out.perRank(ranks);
    const double t1 = proc::now();
    finish(d, &p);

    Run run;
    for (size_t r = 0; r < c0.size(); ++r)
        run.rates.push_back(static_cast<double>(c1[r] - c0[r]) / kPerRedraw / (t1 - t0));
    const std::vector<double>& lines = out.read().ranks.at(0).lines;
    const size_t from = c0[0] + c0[0] % kPerRedraw;  // the first whole pair
    const summary::Pairs pairs =
        summary::pairUp(std::vector<double>(lines.begin() + static_cast<long>(from),
                                            lines.begin() + static_cast<long>(from + kPerRedraw * frames)));
    run.frames = pairs.whole;
    run.swap = pairs.swap;
    return run;
}

Run measure(Displays& d, const Series& s, size_t frames) {
    switch (s.program) {
        case Program::floor:
            return continuous(d, {ORRERY_FLOOR}, kFloorTitle, frames);
        case Program::single:
            return continuous(d, {ORRERY_SINGLE}, kWindowTitle, frames);
        case Program::cluster:
            return cluster(d, s.ranks, frames);
    }
    throw Failure("unknown program");
}

}  // namespace

void frameTimes(Displays& d, const Options& o, Results* r) {
    r->series.assign(std::size(kSeries), {});
    for (int round = 0; round < o.rounds; ++round) {
        std::map<Program, double> med;
        for (size_t k = 0; k < std::size(kSeries); ++k) {
            const size_t i = (k + static_cast<size_t>(round)) % std::size(kSeries);
            const Series& s = kSeries[i];
            std::fprintf(stderr, "round %d/%d: %s\n", round + 1, o.rounds, s.name);
            const Run run = measure(d, s, o.frames);
            if (s.program == Program::floor) r->renderer = rendererOf(run.err);
            SeriesResult& into = r->series[i];
            into.frames.insert(into.frames.end(), run.frames.begin(), run.frames.end());
            into.swap.insert(into.swap.end(), run.swap.begin(), run.swap.end());
            if (!run.rates.empty()) into.rates.push_back(run.rates);
            into.roundMedians.push_back(median(run.frames));
            if (s.program != Program::cluster) med[s.program] = median(run.frames);
        }
        r->singleOverFloor.push_back(med[Program::single] / med[Program::floor]);
    }
}

Renderer rendererOf(const std::string& floorErr) {
    Renderer r;
    for (const std::string& l : proc::lines(floorErr)) {
        for (const auto& [tag, into] :
             {std::pair{"renderer: ", &r.name}, {"version: ", &r.version}}) {
            const std::string t = tag;
            if (l.rfind(t, 0) == 0) *into = l.substr(t.size());
        }
    }
    return r;
}

}  // namespace bench
