/*
 * Drives orrery_single, orrery_cluster and their floor programs as child processes and turns the
 * timing lines they print into samples. An experiment on the shared displays starts a program,
 * waits for its window or its lines, presses the left button where it must redraw without pause,
 * counts lines through a Lines reader, and calls finish before another program may use the
 * displays. Start-up clocks begin before the launch and are read in a polling predicate, so such a
 * time is good to one poll. A timeout throws Failure, and the local Process handle ends the
 * program on the way out.
 */
#include "experiments.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "launcher.h"
#include "outside.h"
#include "summary.h"
#include "xkit.h"

namespace bench {

namespace {

const char kFloorTitle[] = "orrery floor";
// A program on display 0 (the others through -display), ended by its
// handle; finish waits until the servers have let go of its windows. MPI's
// look for GPUs on every display from :0 to :9 (hwloc's GL component) is
// off for all of them: orrery_cluster turns it off for its own ranks, and
// the MPI floor is to differ from it only by what the viewer adds.
void start(const Displays& d, xkit::Process* p, const std::vector<std::string>& argv) {
    std::vector<std::string> env = {"DISPLAY=" + d.name(0), ORRERY_HWLOC_SETTING};
    const std::vector<std::string>& launcherEnv = orrery::builtLauncher().env;
    env.insert(env.end(), launcherEnv.begin(), launcherEnv.end());
    if (!p->start(argv, env)) throw Failure("cannot start " + argv[0]);
}

// Stopping p leaves its captured output readable, which continuous and cluster rely on when they
// read the lines afterwards. Both titles are waited for whichever program ran, and the wait ends
// by throwing on an unexplained X error.
void finish(Displays& d, xkit::Process* p) {
    p->stop();
    d.awaitNoWindows({kWindowTitle, kFloorTitle});
}

// A program's timing lines as its output grows, each line read once.
class Lines {
public:
    explicit Lines(const xkit::Process* p) : proc_(p) {}

    // Returns everything parsed so far, not just what is new: at_ remembers where the last call
    // stopped and reading_ accumulates, so the counts do not go down between polls.
    const summary::Parsed& read() {
        xkit::readNewLines(proc_->out(), &at_, [this](const std::string& line) {
            if (!line.empty()) reading_.line(line);
        });
        return reading_.parsed();
    }
    size_t count() { return read().unlabelled.lines.size(); }
    // Indexed by rank. A rank that has printed nothing yet keeps its 0, which is how the waits
    // below see that it is missing; labels outside the job's range are dropped.
    std::vector<size_t> perRank(int ranks) {
        std::vector<size_t> n(static_cast<size_t>(ranks), 0);
        for (const auto& [rank, series] : read().ranks)
            if (rank >= 0 && rank < ranks) n[static_cast<size_t>(rank)] = series.lines.size();
        return n;
    }

private:
    const xkit::Process* proc_;
    size_t at_ = 0;
    summary::Reading reading_;
};

std::string counted(const std::vector<size_t>& n) {
    std::string s;
    for (size_t r = 0; r < n.size(); ++r)
        s += " rank " + std::to_string(r) + ": " + std::to_string(n[r]);
    return s;
}

// A job of `ranks` ranks under the build's launcher, labelled: each rank on
// the display of its own number when `displays` is set.
std::vector<std::string> job(const Displays& d, const std::string& program, int ranks,
                             bool displays) {
    std::vector<std::vector<std::string>> perRank;
    for (int r = 0; r < ranks; ++r) {
        perRank.push_back({program});
        if (displays)
            perRank.back().insert(perRank.back().end(),
                                  {"-display", d.name(static_cast<size_t>(r))});
    }
    return orrery::jobArgv(orrery::builtLauncher(), ranks, perRank);
}

// Presses and releases the left button over a window: redrawing whenever idle.
void setTurning(Display* dpy, Window w) {
    xkit::button(dpy, w, 1, true);
    xkit::button(dpy, w, 1, false);
}

// A one-window program, set redrawing continuously by a left press; what
// it printed after the press (the first `skip` frames left out as warm-up).
Run continuous(Displays& d, const std::vector<std::string>& argv, const char* title, size_t frames,
               size_t skip = 20) {
    xkit::Process p;
    start(d, &p, argv);
    const std::vector<Window> w = xkit::waitWindows(d[0], title, 1, kDeadline);
    if (w.empty()) throw Failure("no window from " + argv[0]);
    // Without this wait, lines from start-up redraws could land after the count taken as before
    // and pass for turning frames.
    if (!xkit::waitQuiet(d[0], {d.serverPid(0), p.pid()}, kDeadline))
        throw Failure(argv[0] + " never went quiet");
    Lines out(&p);
    const size_t before = out.count();
    setTurning(d[0], w[0]);
    // With before at 3, skip 20 and frames 2000 this is 2023: indices 3 to 22 are warm-up and 23
    // to 2022 are kept. Whatever is printed past that before the program stops is cut off below.
    const size_t want = before + skip + frames;
    if (!xkit::waitUntil([&] { return out.count() >= want; }, kDeadline))
        throw Failure("too few frames from " + argv[0]);
    finish(d, &p);
    const std::vector<double>& all = out.read().unlabelled.lines;
    Run run;
    run.frames.assign(all.begin() + static_cast<long>(before + skip),
                      all.begin() + static_cast<long>(want));
    run.err = p.err();
    return run;
}

// orrery_cluster with every rank turning, each on its own display; rank 0's
// frame times and every rank's wall-clock rate.
Run cluster(Displays& d, int ranks, size_t frames) {
    xkit::Process p;
    start(d, &p, job(d, ORRERY_CLUSTER, ranks, true));
    Lines out(&p);
    for (int r = 0; r < ranks; ++r) {
        Display* dpy = d[static_cast<size_t>(r)];
        const std::vector<Window> w = xkit::waitWindows(dpy, kWindowTitle, 1, kDeadline);
        if (w.empty()) throw Failure("rank " + std::to_string(r) + " opened no window");
        setTurning(dpy, w[0]);
    }
    const bool warm = xkit::waitUntil(
        [&] {
            const std::vector<size_t> n = out.perRank(ranks);
            // At two lines a redraw, 100 lines are 50 redraws. Every rank has to get there,
            // because the windows are set turning one after another and the rates are to cover a
            // time when all of them redraw.
            return std::all_of(n.begin(), n.end(), [](size_t k) { return k >= 100; });
        },
        kDeadline);
    if (!warm) throw Failure("a rank does not redraw:" + counted(out.perRank(ranks)));
    const std::vector<size_t> c0 = out.perRank(ranks);
    const double t0 = xkit::now();
    // The extra line allows for an odd start. With c0[0] at 101 and 2000 frames, the first whole
    // pair begins at index 102 and the last line needed is index 4101, so 4102 lines must be
    // there: 101 + 4000 + 1.
    if (!xkit::waitUntil([&] { return out.perRank(ranks)[0] >= c0[0] + 2 * frames + 1; },
                         kDeadline))
        throw Failure("too few frames from rank 0:" + counted(out.perRank(ranks)));
    xkit::pump(0);
    const std::vector<size_t> c1 = out.perRank(ranks);
    const double t1 = xkit::now();
    finish(d, &p);

    Run run;
    // All ranks are counted over the same span, which ends once rank 0 has enough lines. A rank
    // that printed 4000 lines in 10 seconds made 2000 redraws, a rate of 200; dividing by 2.0
    // keeps the half of an unfinished pair.
    for (size_t r = 0; r < c0.size(); ++r) run.rates.push_back((c1[r] - c0[r]) / 2.0 / (t1 - t0));
    const std::vector<double>& lines = out.read().ranks.at(0).lines;
    const size_t from = c0[0] + c0[0] % 2;  // the first whole pair
    const summary::Pairs pairs =
        summary::pairUp(std::vector<double>(lines.begin() + static_cast<long>(from),
                                            lines.begin() + static_cast<long>(from + 2 * frames)));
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

// A job of `ranks` ranks, each on its own display: seconds from the
// launcher's start until every window is mapped and until every rank's
// first line; each rank's resident memory then, into `rankKiB` when given.
void startJob(Displays& d, int ranks, StartupResult* into, std::vector<double>* rankKiB) {
    xkit::Process p;
    const double t0 = xkit::now();
    start(d, &p, job(d, ORRERY_CLUSTER, ranks, true));
    Lines out(&p);
    // Here -1 stands for not seen yet. Each time is set once, at the first poll that finds its
    // condition met, so the later of the two ends the wait.
    double windows = -1, lines = -1;
    const bool up = xkit::waitUntil(
        [&] {
            if (windows < 0) {
                bool all = true;
                for (int r = 0; r < ranks && all; ++r)
                    all = !xkit::findWindows(d[static_cast<size_t>(r)], kWindowTitle).empty();
                if (all) windows = xkit::now() - t0;
            }
            if (lines < 0) {
                const std::vector<size_t> n = out.perRank(ranks);
                if (std::all_of(n.begin(), n.end(), [](size_t k) { return k > 0; }))
                    lines = xkit::now() - t0;
            }
            return windows >= 0 && lines >= 0;
        },
        kDeadline);
    if (!up) throw Failure("a job of " + std::to_string(ranks) + " did not start: " + p.err());
    into->windows.push_back(windows);
    into->lines.push_back(lines);
    if (rankKiB != nullptr) {
        rankKiB->clear();
        // Read before finish, while the ranks still run. p is the launcher, so the ranks are
        // looked for below it by name.
        for (const pid_t pid : xkit::descendants(p.pid(), "orrery_cluster"))
            rankKiB->push_back(static_cast<double>(xkit::residentKiB(pid)));
    }
    finish(d, &p);
}

// The same launcher starting `ranks` ranks that only join, print a line and
// leave: started when every rank has printed.
double startFloor(Displays& d, int ranks) {
    xkit::Process p;
    const double t0 = xkit::now();
    start(d, &p, job(d, ORRERY_MPI_START, ranks, false));
    double t = -1;
    const bool up = xkit::waitUntil(
        [&] {
            static const std::string started = "started";  // what each rank prints
            // Built afresh from the whole output at each poll, so the order in which the ranks
            // print does not matter and a repeated line does no harm.
            std::vector<bool> seen(static_cast<size_t>(ranks), false);
            for (const std::string& l : xkit::lines(p.out())) {
                labels::Label label;
                if (labels::labelAt(l, 0, {orrery::builtLauncher().form}, &label) &&
                    l.compare(label.length, started.size(), started) == 0 &&
                    label.rank < seen.size())
                    seen[label.rank] = true;
            }
            if (std::find(seen.begin(), seen.end(), false) != seen.end()) return false;
            t = xkit::now() - t0;
            return true;
        },
        kDeadline);
    if (!up)
        throw Failure("the MPI floor of " + std::to_string(ranks) + " did not start: " + p.err());
    p.wait(kDeadline);
    finish(d, &p);
    return t;
}

// orrery_single up, its window found and quiet.
Window singleUp(Displays& d, xkit::Process* p) {
    start(d, p, {ORRERY_SINGLE});
    const std::vector<Window> w = xkit::waitWindows(d[0], kWindowTitle, 1, kDeadline);
    if (w.empty()) throw Failure("no window from orrery_single");
    return w[0];
}

// orrery_single under orrery_batch, which starts a server of its own:
// the frames after the same warm-up as a driven run's.
std::vector<double> batched(size_t frames, size_t skip = 20) {
    xkit::Process p;
    const std::string want = std::to_string(skip + frames);
    // Not through start: orrery_batch brings its own server, so it is given no DISPLAY from here.
    // For 2000 frames it is asked for 2020, the first 20 being dropped below.
    if (!p.start({ORRERY_BATCH, "--frames", want, "--", ORRERY_SINGLE}, {ORRERY_HWLOC_SETTING}))
        throw Failure("cannot start " ORRERY_BATCH);
    if (!p.wait(kDeadline) || p.status() != 0)
        throw Failure("orrery_batch did not end at 0: " + p.err());
    Lines out(&p);
    const std::vector<double>& all = out.read().unlabelled.lines;
    if (all.size() < skip + frames) throw Failure("too few frames under orrery_batch");
    return std::vector<double>(all.begin() + static_cast<long>(skip),
                               all.begin() + static_cast<long>(skip + frames));
}

void writeRun(const std::string& path, const std::vector<double>& frames) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) throw Failure("cannot write " + path);
    for (const double v : frames) std::fprintf(f, kTimingFormat, v);
    // Buffered output may fail only when it is flushed, so a full disk can first show here.
    if (std::fclose(f) != 0) throw Failure("cannot write " + path);
}

}  // namespace

BatchCost batchCost(Displays& d, const Options& o) {
    const int runs = std::max(kBatchRuns, o.rounds);
    const std::string dir = o.outDir + "/batch";
    // The result is not looked at: a folder left by an earlier run will do, and one that could not
    // be made shows as a Failure from writeRun.
    mkdir(dir.c_str(), 0755);
    std::vector<double> driven, batchedMedians;
    for (int i = 0; i < runs; ++i) {
        std::fprintf(stderr, "orrery_batch's cost %d/%d\n", i + 1, runs);
        // Which goes first alternates, so that neither always follows the other.
        for (int k = 0; k < 2; ++k) {
            // Run 0 goes driven, batched; run 1 goes batched, driven.
            const bool drive = (k + i) % 2 == 0;
            const std::vector<double> frames =
                drive ? continuous(d, {ORRERY_SINGLE}, kWindowTitle, o.frames).frames
                      : batched(o.frames);
            writeRun(dir + (drive ? "/driven-" : "/batched-") + std::to_string(i + 1) + ".txt",
                     frames);
            (drive ? driven : batchedMedians).push_back(median(frames));
        }
    }
    return BatchCost{static_cast<size_t>(runs), summary::compare(driven, batchedMedians)};
}

void frameTimes(Displays& d, const Options& o, Results* r) {
    r->series.assign(std::size(kSeries), {});
    for (int round = 0; round < o.rounds; ++round) {
        std::map<Program, double> med;
        for (size_t k = 0; k < std::size(kSeries); ++k) {
            // Rotates the order by one each round: round 0 runs 0 1 2 3 4 and round 1 runs 1 2 3 4
            // 0. Over five rounds each series takes each place once, so a slow drift of the
            // machine does not fall on one of them.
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
            // The cluster series share one Program key and would overwrite each other; the ratio
            // below needs just the two one-window programs.
            if (s.program != Program::cluster) med[s.program] = median(run.frames);
        }
        r->singleOverFloor.push_back(med[Program::single] / med[Program::floor]);
    }
}

Renderer rendererOf(const std::string& floorErr) {
    Renderer r;
    for (const std::string& l : xkit::lines(floorErr)) {
        for (const auto& [tag, into] :
             {std::pair{"renderer: ", &r.name}, {"version: ", &r.version}}) {
            const std::string t = tag;
            // The tag has to open the line. A later match replaces an earlier one, and a tag that
            // never comes leaves its field empty.
            if (l.rfind(t, 0) == 0) *into = l.substr(t.size());
        }
    }
    return r;
}

void startups(Displays& d, const Options& o, Results* r) {
    r->jobs.clear();
    for (const int n : kJobSizes) r->jobs.push_back(StartupResult{n, {}, {}, {}});
    for (int rep = 0; rep < o.startups; ++rep) {
        for (StartupResult& s : r->jobs) {
            std::fprintf(stderr, "start-up %d/%d: %d ranks\n", rep + 1, o.startups, s.ranks);
            // The sizes ascend, so the last entry is the largest job; its memory is read on the
            // first repetition and not again.
            const bool largest = &s == &r->jobs.back() && rep == 0;
            startJob(d, s.ranks, &s, largest ? &r->rankKiB : nullptr);
            // Run right after the job it belongs to, so that floor[i] and lines[i] are taken close
            // together in time.
            s.floor.push_back(startFloor(d, s.ranks));
        }
    }
}

Idle idle(Displays& d) {
    std::fprintf(stderr, "idle\n");
    xkit::Process p;
    singleUp(d, &p);
    if (!xkit::waitQuiet(d[0], {d.serverPid(0), p.pid()}, kDeadline))
        throw Failure("orrery_single never went quiet");
    Lines out(&p);
    const size_t lines0 = out.count();
    const double cpu0 = xkit::cpuSeconds(p.pid()), wall0 = xkit::now();
    xkit::waitUntil([&] { return xkit::now() - wall0 >= 3.0; }, 10);
    Idle i;
    i.cpu = xkit::cpuSeconds(p.pid()) - cpu0;
    // Measured rather than taken as 3, since the wait may run over; cpu and wall then cover nearly
    // the same span.
    i.wall = xkit::now() - wall0;
    i.lines = out.count() - lines0;
    finish(d, &p);
    return i;
}

std::vector<double> singleStartups(Displays& d, int count) {
    std::fprintf(stderr, "start-up of orrery_single\n");
    std::vector<double> t;
    for (int i = 0; i < count; ++i) {
        xkit::Process p;
        const double t0 = xkit::now();
        start(d, &p, {ORRERY_SINGLE});
        Lines out(&p);
        if (!xkit::waitUntil([&] { return out.count() >= 1; }, kDeadline))
            throw Failure("no first line from orrery_single");
        t.push_back(xkit::now() - t0);
        finish(d, &p);
    }
    return t;
}

Memory memory(Displays& d, size_t frames) {
    std::fprintf(stderr, "memory over %zu frames\n", frames);
    xkit::Process p;
    setTurning(d[0], singleUp(d, &p));
    Lines out(&p);
    Memory m;
    // With 500 frames asked for, both looks come at 500.
    m.warmFrames = std::min(kMemoryWarmFrames, frames);
    if (!xkit::waitUntil([&] { return out.count() >= m.warmFrames; }, kDeadline))
        throw Failure("orrery_single stalled before frame " + std::to_string(m.warmFrames));
    // A peak does not fall while the process lives, so peakMany less this is what the later frames
    // added.
    m.peak1k = xkit::peakResidentKiB(p.pid());
    // Counted from the program's start, lines before the press included. The limit is an hour
    // instead of kDeadline because the default is 50000 frames.
    if (!xkit::waitUntil([&] { return out.count() >= frames; }, 3600))
        throw Failure("orrery_single stalled");
    m.peakMany = xkit::peakResidentKiB(p.pid());
    finish(d, &p);
    return m;
}

}  // namespace bench
