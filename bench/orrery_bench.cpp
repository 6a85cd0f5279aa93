// orrery_bench: frame times of orrery_single and orrery_cluster against the
// renderer's floor, and how a job's start grows with its ranks against
// MPI's own floor, on virtual X servers, in one run. Each rank of
// orrery_cluster gets a display of its own, as on a cluster: on one display
// the windows cover each other, and GLUT does not redraw a covered window.
//
//   orrery_bench OUTDIR [--rounds N] [--frames N] [--memory-frames N] [--startups N]
//
// The programs take turns, round after round, so that the machine's drift
// spreads over all of them alike; the spread of the per-round medians says
// how noisy the run was. Writes OUTDIR/bench.md (the tables), one .dat file
// per curve, and the gnuplot scripts for the plots.
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "summary.h"
#include "viewer/outside.h"
#include "xkit.h"

namespace {

const char kFloorTitle[] = "orrery floor";
const double kDeadline = 600;

// ---- what is measured ---------------------------------------------------

enum class Program { floor, single, cluster };

// One frame-time series: a program, and for orrery_cluster its ranks.
struct Series {
    const char* name;
    Program program;
    int ranks;
};

const Series kSeries[] = {
    {"floor", Program::floor, 1},
    {"orrery_single", Program::single, 1},
    {"orrery_cluster -n 1", Program::cluster, 1},
    {"orrery_cluster -n 2", Program::cluster, 2},
    {"orrery_cluster -n 4", Program::cluster, 4},
};

// Job sizes for the start-up curve.
const int kJobSizes[] = {1, 2, 4, 8, 16, 32};

constexpr int maxRanks() {
    int n = 1;
    for (const Series& s : kSeries) n = std::max(n, s.ranks);
    for (const int j : kJobSizes) n = std::max(n, j);
    return n;
}

struct Options {
    std::string outDir;
    int rounds = 5;
    size_t frames = 2000, memoryFrames = 50000;
    int startups = 5;
};

// What one run of one series gives.
struct Run {
    std::vector<double> frames;  // the whole call; rank 0's for orrery_cluster
    std::vector<double> swap;    // orrery_cluster: rank 0's first swap alone
    std::vector<double> rates;   // orrery_cluster: redraws per wall-clock second, by rank
};

struct SeriesResult {
    std::vector<double> frames, swap, roundMedians;
    std::vector<std::vector<double>> rates;  // per round, by rank
};

struct StartupResult {
    int ranks = 0;
    std::vector<double> windows, lines, floor;  // seconds, one per repetition
};

struct Results {
    std::string machine, renderer, version;
    std::vector<SeriesResult> series;  // as kSeries
    std::vector<double> singleOverFloor;
    double idleWall = 0, idleCpu = 0;
    size_t idleLines = 0;
    std::vector<double> startups;  // orrery_single, exec to first line
    long peak1k = 0, peakMany = 0;
    std::vector<StartupResult> jobs;  // as kJobSizes
    std::vector<double> rankKiB;      // resident memory of each rank at the largest job
};

// ---- driving the programs ------------------------------------------------

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "orrery_bench: %s\n", what.c_str());
    std::exit(1);
}

// Display 0 serves the one-window programs and rank 0; rank r uses display r.
std::vector<xkit::Server> servers;
std::vector<Display*> dpys;

// Ends a program and waits until the servers have let go of its windows,
// so that the next program's windows are not confused with them.
void finish(xkit::Process* p) {
    p->stop();
    for (Display* d : dpys) {
        const bool gone = xkit::waitUntil(
            [d] {
                return xkit::findWindows(d, kWindowTitle).empty() &&
                       xkit::findWindows(d, kFloorTitle).empty();
            },
            kDeadline);
        if (!gone) fail("a window outlived its program");
    }
}

void spawnOrFail(xkit::Process* p, const std::vector<std::string>& argv) {
    if (!p->start(argv, {"DISPLAY=" + servers[0].name()})) fail("cannot start " + argv[0]);
}

// Parses a program's output as it grows, each line once.
struct Reader {
    const xkit::Process* proc;
    size_t at = 0;
    summary::Parsed parsed;
};

const summary::Parsed& update(Reader* r) {
    const std::string& text = r->proc->out();
    for (size_t nl = text.find('\n', r->at); nl != std::string::npos; nl = text.find('\n', r->at)) {
        if (nl > r->at) summary::readLine(text.substr(r->at, nl - r->at), &r->parsed);
        r->at = nl + 1;
    }
    return r->parsed;
}

size_t lineCount(Reader* r) { return update(r).unlabelled.lines.size(); }

std::vector<size_t> rankCounts(Reader* out, int ranks) {
    const summary::Parsed& parsed = update(out);
    std::vector<size_t> n(static_cast<size_t>(ranks), 0);
    for (const auto& [rank, series] : parsed.ranks)
        if (rank >= 0 && rank < ranks) n[static_cast<size_t>(rank)] = series.lines.size();
    return n;
}

std::string counted(const std::vector<size_t>& n) {
    std::string s;
    for (size_t r = 0; r < n.size(); ++r)
        s += " rank " + std::to_string(r) + ": " + std::to_string(n[r]);
    return s;
}

// The launcher's MPMD form: each rank on the display of its own number.
std::vector<std::string> job(const std::string& program, int ranks, bool display) {
    std::vector<std::string> argv = {MPIEXEC, "-l"};
    for (int r = 0; r < ranks; ++r) {
        if (r > 0) argv.push_back(":");
        argv.insert(argv.end(), {"-n", "1", program});
        if (display) argv.insert(argv.end(), {"-display", servers[static_cast<size_t>(r)].name()});
    }
    return argv;
}

// A one-window program, set redrawing continuously by a left press; what
// it printed after the press (the first `skip` frames left out as warm-up).
Run continuous(const std::vector<std::string>& argv, const char* title, size_t frames,
               std::string* err = nullptr, size_t skip = 20) {
    xkit::Process p;
    spawnOrFail(&p, argv);
    const std::vector<Window> w = xkit::waitWindows(dpys[0], title, 1, kDeadline);
    if (w.empty()) fail("no window from " + argv[0]);
    if (!xkit::waitQuiet(dpys[0], {servers[0].process().pid(), p.pid()}, kDeadline))
        fail("never quiet");
    Reader out{&p, 0, {}};
    const size_t before = lineCount(&out);
    xkit::button(dpys[0], w[0], 1, true);
    xkit::button(dpys[0], w[0], 1, false);
    const size_t want = before + skip + frames;
    if (!xkit::waitUntil([&] { return lineCount(&out) >= want; }, kDeadline))
        fail("too few frames from " + argv[0]);
    finish(&p);
    if (err != nullptr) *err = p.err();
    const std::vector<double>& all = update(&out).unlabelled.lines;
    Run run;
    run.frames.assign(all.begin() + static_cast<long>(before + skip),
                      all.begin() + static_cast<long>(want));
    return run;
}

// orrery_cluster with every rank turning, each on its own display; rank 0's
// frame times and every rank's wall-clock rate.
Run cluster(int ranks, size_t frames) {
    xkit::Process p;
    spawnOrFail(&p, job(ORRERY_CLUSTER, ranks, true));
    Reader out{&p, 0, {}};
    for (int r = 0; r < ranks; ++r) {
        Display* d = dpys[static_cast<size_t>(r)];
        const std::vector<Window> w = xkit::waitWindows(d, kWindowTitle, 1, kDeadline);
        if (w.empty()) fail("rank " + std::to_string(r) + " opened no window");
        xkit::button(d, w[0], 1, true);
        xkit::button(d, w[0], 1, false);
    }
    auto allPast = [&](const std::vector<size_t>& from, size_t more) {
        const std::vector<size_t> n = rankCounts(&out, ranks);
        for (size_t r = 0; r < n.size(); ++r)
            if (n[r] < from[r] + more) return false;
        return true;
    };
    const std::vector<size_t> zero(static_cast<size_t>(ranks), 0);
    if (!xkit::waitUntil([&] { return allPast(zero, 100); }, kDeadline))
        fail("a rank does not redraw: " + counted(rankCounts(&out, ranks)));
    const std::vector<size_t> c0 = rankCounts(&out, ranks);
    const double t0 = now();
    if (!xkit::waitUntil([&] { return rankCounts(&out, ranks)[0] >= c0[0] + 2 * frames + 1; },
                         kDeadline))
        fail("too few frames from rank 0: " + counted(rankCounts(&out, ranks)));
    xkit::pump(0);
    const std::vector<size_t> c1 = rankCounts(&out, ranks);
    const double t1 = now();
    finish(&p);

    Run run;
    for (int r = 0; r < ranks; ++r)
        run.rates.push_back((c1[static_cast<size_t>(r)] - c0[static_cast<size_t>(r)]) / 2.0 /
                            (t1 - t0));
    const std::vector<double>& lines = update(&out).ranks.at(0).lines;
    const size_t from = c0[0] + c0[0] % 2;  // the first whole pair
    const summary::Pairs pairs =
        summary::pairUp(std::vector<double>(lines.begin() + static_cast<long>(from),
                                            lines.begin() + static_cast<long>(from + 2 * frames)));
    run.frames = pairs.whole;
    run.swap = pairs.swap;
    return run;
}

// One series, whatever its program: the one measuring loop dispatches here.
Run measure(const Series& s, size_t frames, Results* results) {
    switch (s.program) {
        case Program::floor: {
            std::string err;
            Run run = continuous({ORRERY_FLOOR}, kFloorTitle, frames, &err);
            // The floor names the renderer on standard error.
            for (const std::string& l : xkit::lines(err)) {
                if (l.rfind("renderer: ", 0) == 0) results->renderer = l.substr(10);
                if (l.rfind("version: ", 0) == 0) results->version = l.substr(9);
            }
            return run;
        }
        case Program::single:
            return continuous({ORRERY_SINGLE}, kWindowTitle, frames);
        case Program::cluster:
            return cluster(s.ranks, frames);
    }
    fail("unknown program");
}

// A job of `ranks` ranks, each on its own display: seconds from the
// launcher's start until every window is mapped and until every rank's
// first line; for the largest job, each rank's resident memory then.
void startJob(int ranks, StartupResult* into, std::vector<double>* rankKiB) {
    xkit::Process p;
    const double t0 = now();
    spawnOrFail(&p, job(ORRERY_CLUSTER, ranks, true));
    Reader out{&p, 0, {}};
    double windows = -1, lines = -1;
    const bool up = xkit::waitUntil(
        [&] {
            if (windows < 0) {
                bool all = true;
                for (int r = 0; r < ranks && all; ++r)
                    all = !xkit::findWindows(dpys[static_cast<size_t>(r)], kWindowTitle).empty();
                if (all) windows = now() - t0;
            }
            if (lines < 0) {
                const std::vector<size_t> n = rankCounts(&out, ranks);
                if (std::all_of(n.begin(), n.end(), [](size_t k) { return k > 0; }))
                    lines = now() - t0;
            }
            return windows >= 0 && lines >= 0;
        },
        kDeadline);
    if (!up) fail("a job of " + std::to_string(ranks) + " did not start: " + p.err());
    into->windows.push_back(windows);
    into->lines.push_back(lines);
    if (rankKiB != nullptr) {
        rankKiB->clear();
        for (const pid_t pid : xkit::descendants(p.pid(), "orrery_cluster"))
            rankKiB->push_back(static_cast<double>(xkit::residentKiB(pid)));
    }
    finish(&p);
}

// The same launcher starting `ranks` ranks that only join, print a line and
// leave: started when every rank has printed.
double startFloor(int ranks) {
    xkit::Process p;
    const double t0 = now();
    spawnOrFail(&p, job(ORRERY_MPI_START, ranks, false));
    Reader out{&p, 0, {}};
    double t = -1;
    const bool up = xkit::waitUntil(
        [&] {
            std::vector<bool> seen(static_cast<size_t>(ranks), false);
            for (const std::string& l : xkit::lines(p.out())) {
                int r = -1;
                if (std::sscanf(l.c_str(), "[%d] started", &r) == 1 && r >= 0 && r < ranks)
                    seen[static_cast<size_t>(r)] = true;
            }
            if (std::find(seen.begin(), seen.end(), false) != seen.end()) return false;
            t = now() - t0;
            return true;
        },
        kDeadline);
    if (!up) fail("the MPI floor of " + std::to_string(ranks) + " did not start: " + p.err());
    p.wait(kDeadline);
    finish(&p);
    return t;
}

// ---- the report ----------------------------------------------------------

double median(const std::vector<double>& v) { return summary::describe(v).median; }

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

std::string range(const std::vector<double>& v, const char* f) {
    if (v.empty()) return "-";
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return fmt(f, *lo) + "–" + fmt(f, *hi);
}

std::string firstLine(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 1);
    return "";
}

std::string machine() {
    utsname u{};
    uname(&u);
    std::string cpu = firstLine("/proc/cpuinfo", "model name");
    while (!cpu.empty() && cpu.front() == ' ') cpu.erase(0, 1);
    const long memKiB = std::atol(firstLine("/proc/meminfo", "MemTotal").c_str());
    std::ostringstream out;
    out << cpu << ", " << sysconf(_SC_NPROCESSORS_ONLN) << " cores, " << memKiB / (1024 * 1024)
        << " GiB; Linux " << u.release;
    return out.str();
}

void writeDat(const std::string& path, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::ofstream out(path);
    for (size_t i = 0; i < v.size(); ++i)
        out << v[i] * 1e3 << " " << static_cast<double>(i + 1) / v.size() << "\n";
}

std::string report(const Options& o, const Results& r) {
    std::ostringstream md;
    md << "Machine: " << r.machine << "; renderer " << r.renderer << " (OpenGL " << r.version
       << ") on Xvfb.\n\n";
    md << o.rounds << " rounds of " << o.frames
       << " frames per series, the programs taking turns; frame times in milliseconds from the "
          "programs' own timing lines (for orrery_cluster, rank 0's whole call).\n\n";
    md << "| series | frames | mean | median | p90 | p99 | max | 1/mean (/s) | round medians |\n";
    md << "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    auto row = [&md](const std::string& name, const std::vector<double>& t,
                     const std::vector<double>& meds) {
        const summary::Stats s = summary::describe(t);
        md << "| " << name << " | " << s.frames << " | " << fmt("%.3f", s.mean * 1e3) << " | "
           << fmt("%.3f", s.median * 1e3) << " | " << fmt("%.3f", s.p90 * 1e3) << " | "
           << fmt("%.3f", s.p99 * 1e3) << " | " << fmt("%.3f", s.max * 1e3) << " | "
           << fmt("%.0f", s.rate) << " | " << (meds.empty() ? "-" : range(meds, "%.3f")) << " |\n";
    };
    for (size_t i = 0; i < r.series.size(); ++i) {
        std::vector<double> meds;
        for (const double m : r.series[i].roundMedians) meds.push_back(m * 1e3);
        row(kSeries[i].name, r.series[i].frames, meds);
    }
    for (size_t i = 0; i < r.series.size(); ++i)
        if (kSeries[i].program == Program::cluster && kSeries[i].ranks == 1)
            row(std::string(kSeries[i].name) + ", swap only", r.series[i].swap, {});
    md << "\norrery_single / floor, median frame time: " << fmt("%.2f", median(r.singleOverFloor))
       << " (rounds: " << range(r.singleOverFloor, "%.2f") << ").\n\n";

    int widest = 0;
    for (const Series& s : kSeries)
        if (s.program == Program::cluster) widest = std::max(widest, s.ranks);
    md << "Wall-clock redraw rate per rank while every rank turns (redraws per second, median of "
          "rounds):\n\n| ranks |";
    for (int k = 0; k < widest; ++k) md << " rank " << k << " |";
    md << "\n|---|";
    for (int k = 0; k < widest; ++k) md << "---:|";
    md << "\n";
    for (size_t i = 0; i < r.series.size(); ++i) {
        if (kSeries[i].program != Program::cluster) continue;
        md << "| " << kSeries[i].ranks << " |";
        for (int k = 0; k < widest; ++k) {
            std::vector<double> v;
            if (k < kSeries[i].ranks)
                for (const auto& round : r.series[i].rates)
                    v.push_back(round[static_cast<size_t>(k)]);
            md << " " << (v.empty() ? std::string("") : fmt("%.0f", median(v))) << " |";
        }
        md << "\n";
    }

    md << "\nStart-up against job size: seconds from the launcher's start, each rank on a display "
          "of its own, median of "
       << o.startups
       << " starts; the floor is a program of the project's own that only joins the job, prints "
          "a line and leaves.\n\n";
    md << "| ranks | all windows mapped | every rank's first line | MPI floor, every rank "
          "printed | first line / floor |\n|---:|---:|---:|---:|---:|\n";
    for (const StartupResult& s : r.jobs) {
        const double lines = median(s.lines), floor = median(s.floor);
        md << "| " << s.ranks << " | " << fmt("%.3f", median(s.windows)) << " | "
           << fmt("%.3f", lines) << " | " << fmt("%.3f", floor) << " | "
           << fmt("%.2f", floor > 0 ? lines / floor : 0) << " |\n";
    }
    if (!r.rankKiB.empty()) {
        const summary::Stats m = summary::describe(r.rankKiB);
        md << "\nResident memory per rank with " << r.jobs.back().ranks << " ranks up: median "
           << fmt("%.1f", m.median / 1024) << " MiB, max " << fmt("%.1f", m.max / 1024)
           << " MiB.\n";
    }

    md << "\n| other figures | |\n|---|---|\n";
    md << "| idle before any press, over " << fmt("%.1f", r.idleWall) << " s | "
       << fmt("%.3f", r.idleCpu) << " s of CPU, " << r.idleLines << " lines |\n";
    md << "| start-up of orrery_single, exec to first timing line (median of " << r.startups.size()
       << ") | " << fmt("%.3f", median(r.startups)) << " s (" << range(r.startups, "%.3f")
       << ") |\n";
    md << "| peak resident memory after 1,000 frames | " << r.peak1k / 1024 << " MiB |\n";
    md << "| peak resident memory after " << o.memoryFrames << " frames | " << r.peakMany / 1024
       << " MiB (" << (r.peakMany - r.peak1k) << " KiB more) |\n";
    return md.str();
}

void writePlots(const Options& o, const Results& r) {
    std::ofstream gp(o.outDir + "/frametimes.gp");
    gp << "set terminal pngcairo size 900,540 font ',10'\n"
          "set termoption noenhanced\n"
          "set output 'frametimes.png'\n"
          "set title 'Frame-time distributions ("
       << r.renderer
       << " on Xvfb)'\n"
          "set xlabel 'frame time (ms, log scale)'\nset ylabel 'fraction of frames at or below'\n"
          "set logscale x\nset key bottom right\nset grid\nplot ";
    for (size_t i = 0; i < r.series.size(); ++i) {
        std::string file = kSeries[i].name;
        std::replace(file.begin(), file.end(), ' ', '_');
        writeDat(o.outDir + "/" + file + ".dat", r.series[i].frames);
        gp << (i ? ", " : "") << "'" << file << ".dat' using 1:2 with lines lw 2 title '"
           << kSeries[i].name << "'";
    }
    gp << "\n";

    std::ofstream dat(o.outDir + "/startup.dat");
    for (const StartupResult& s : r.jobs)
        dat << s.ranks << " " << median(s.windows) << " " << median(s.lines) << " "
            << median(s.floor) << "\n";
    std::ofstream st(o.outDir + "/startup.gp");
    st << "set terminal pngcairo size 900,540 font ',10'\n"
          "set termoption noenhanced\n"
          "set output 'startup.png'\n"
          "set title 'Start-up against job size (mpiexec, a display per rank)'\n"
          "set xlabel 'ranks (log scale)'\nset ylabel 'seconds from the launcher start'\n"
          "set logscale x 2\nset key top left\nset grid\n"
          "plot 'startup.dat' using 1:3 with linespoints lw 2 title 'orrery_cluster, every "
          "rank''s first line', "
          "'startup.dat' using 1:2 with linespoints lw 1 dt 2 title 'orrery_cluster, all windows "
          "mapped', "
          "'startup.dat' using 1:4 with linespoints lw 2 title 'MPI floor, every rank printed'\n";
}

// ---- main ----------------------------------------------------------------

[[noreturn]] void usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "orrery_bench: %s\n", why.c_str());
    std::fprintf(stderr,
                 "usage: orrery_bench OUTDIR [--rounds N] [--frames N] [--memory-frames N] "
                 "[--startups N]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') usage("");
    Options o;
    o.outDir = argv[1];
    for (int i = 2; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) usage(flag + " needs a number");
        char* end = nullptr;
        const unsigned long v = std::strtoul(argv[i + 1], &end, 10);
        if (*end != '\0' || end == argv[i + 1]) usage(flag + " needs a number");
        if (flag == "--rounds")
            o.rounds = static_cast<int>(v);
        else if (flag == "--frames")
            o.frames = v;
        else if (flag == "--memory-frames")
            o.memoryFrames = v;
        else if (flag == "--startups")
            o.startups = static_cast<int>(v);
        else
            usage("unknown option " + flag);
    }
    if (o.rounds < 1 || o.frames < 10 || o.memoryFrames < 2000 || o.startups < 1)
        usage("rounds, frames, memory frames or start-ups too small");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    // 1. Options and the X servers, one per rank of the largest job.
    const Options o = parse(argc, argv);
    servers.resize(maxRanks());
    for (xkit::Server& s : servers) {
        if (!s.start(1280, 1024)) fail("Xvfb did not start");
        dpys.push_back(xkit::connect(s.name()));
        if (dpys.back() == nullptr) fail("cannot open " + s.name());
    }
    Results r;
    r.machine = machine();
    r.series.resize(std::size(kSeries));

    // 2. Frame times, the programs taking turns.
    for (int round = 0; round < o.rounds; ++round) {
        std::map<Program, double> med;
        for (size_t k = 0; k < std::size(kSeries); ++k) {
            const size_t i = (k + static_cast<size_t>(round)) % std::size(kSeries);
            const Series& s = kSeries[i];
            std::fprintf(stderr, "round %d/%d: %s\n", round + 1, o.rounds, s.name);
            const Run run = measure(s, o.frames, &r);
            SeriesResult& into = r.series[i];
            into.frames.insert(into.frames.end(), run.frames.begin(), run.frames.end());
            into.swap.insert(into.swap.end(), run.swap.begin(), run.swap.end());
            if (!run.rates.empty()) into.rates.push_back(run.rates);
            into.roundMedians.push_back(median(run.frames));
            if (s.program != Program::cluster) med[s.program] = median(run.frames);
        }
        r.singleOverFloor.push_back(med[Program::single] / med[Program::floor]);
    }

    // 3. Start-up against job size, orrery_cluster and the MPI floor taking
    //    turns; memory per rank at the largest job.
    for (const int n : kJobSizes) r.jobs.push_back(StartupResult{n, {}, {}, {}});
    for (int rep = 0; rep < o.startups; ++rep) {
        for (StartupResult& s : r.jobs) {
            std::fprintf(stderr, "start-up %d/%d: %d ranks\n", rep + 1, o.startups, s.ranks);
            const bool largest = &s == &r.jobs.back() && rep == 0;
            startJob(s.ranks, &s, largest ? &r.rankKiB : nullptr);
            s.floor.push_back(startFloor(s.ranks));
        }
    }

    // 4. Idle before any press: CPU time and lines over 3 s.
    std::fprintf(stderr, "idle\n");
    {
        xkit::Process idle;
        spawnOrFail(&idle, {ORRERY_SINGLE});
        if (xkit::waitWindows(dpys[0], kWindowTitle, 1, kDeadline).empty()) fail("no window");
        if (!xkit::waitQuiet(dpys[0], {servers[0].process().pid(), idle.pid()}, kDeadline))
            fail("never quiet");
        Reader out{&idle, 0, {}};
        const size_t lines0 = lineCount(&out);
        const double cpu0 = xkit::cpuSeconds(idle.pid()), wall0 = now();
        xkit::waitUntil([&] { return now() - wall0 >= 3.0; }, 10);
        r.idleCpu = xkit::cpuSeconds(idle.pid()) - cpu0;
        r.idleWall = now() - wall0;
        r.idleLines = lineCount(&out) - lines0;
        finish(&idle);
    }

    // 5. Start-up of orrery_single: from exec to the first timing line.
    std::fprintf(stderr, "start-up of orrery_single\n");
    for (int i = 0; i < 7; ++i) {
        xkit::Process p;
        const double t0 = now();
        spawnOrFail(&p, {ORRERY_SINGLE});
        Reader first{&p, 0, {}};
        if (!xkit::waitUntil([&] { return lineCount(&first) >= 1; }, kDeadline))
            fail("no first line");
        r.startups.push_back(now() - t0);
        finish(&p);
    }

    // 6. Memory: peak resident set after 1,000 and after many frames.
    std::fprintf(stderr, "memory over %zu frames\n", o.memoryFrames);
    {
        xkit::Process mem;
        spawnOrFail(&mem, {ORRERY_SINGLE});
        const std::vector<Window> w = xkit::waitWindows(dpys[0], kWindowTitle, 1, kDeadline);
        if (w.empty()) fail("no window");
        xkit::button(dpys[0], w[0], 1, true);
        xkit::button(dpys[0], w[0], 1, false);
        Reader out{&mem, 0, {}};
        if (!xkit::waitUntil([&] { return lineCount(&out) >= 1000; }, kDeadline)) fail("stalled");
        r.peak1k = xkit::peakResidentKiB(mem.pid());
        if (!xkit::waitUntil([&] { return lineCount(&out) >= o.memoryFrames; }, 3600))
            fail("stalled");
        r.peakMany = xkit::peakResidentKiB(mem.pid());
        finish(&mem);
    }

    // 7. The report and the plots; the servers end with their handles.
    for (Display* d : dpys) XCloseDisplay(d);
    dpys.clear();
    const std::string md = report(o, r);
    std::ofstream(o.outDir + "/bench.md") << md;
    writePlots(o, r);
    std::fputs(md.c_str(), stdout);
    return 0;
}
