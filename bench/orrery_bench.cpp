// orrery_bench: frame times of orrery_single and orrery_cluster against the
// renderer's floor, on virtual X servers, in one run. Each rank of
// orrery_cluster gets a display of its own, as on a cluster: on one display
// the windows cover each other, and GLUT does not redraw a covered window.
//
//   orrery_bench OUTDIR [--rounds N] [--frames N] [--memory-frames N]
//
// The programs take turns, round after round, so that the machine's drift
// spreads over all of them alike; the spread of the per-round medians says
// how noisy the run was. Writes OUTDIR/bench.md (the tables), one .dat file
// of sorted frame times per series, and the gnuplot script for the plot.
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
#include "xkit.h"

namespace {

const char kTitle[] = "KORVELAN Tesh4 - MPI with OpenGL Processing";
const char kFloorTitle[] = "orrery floor";
const double kDeadline = 600;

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
constexpr int kMaxRanks = 4;
xkit::Server servers[kMaxRanks];
Display* dpys[kMaxRanks] = {};
xkit::Server& server = servers[0];
Display*& dpy = dpys[0];

// Ends a program and waits until the servers have let go of its windows,
// so that the next program's windows are not confused with them.
void finish(xkit::Proc* p) {
    xkit::stopProc(p);
    for (Display* d : dpys) {
        if (d == nullptr) continue;
        const bool gone = xkit::waitUntil(
            {},
            [d] {
                return xkit::findWindows(d, kTitle).empty() &&
                       xkit::findWindows(d, kFloorTitle).empty();
            },
            kDeadline);
        if (!gone) fail("a window outlived its program");
    }
}

void spawnOrFail(xkit::Proc* p, const std::vector<std::string>& argv) {
    if (!xkit::spawn(p, argv, {"DISPLAY=" + server.name})) fail("cannot start " + argv[0]);
}

// Parses a program's output as it grows, each line once.
struct Reader {
    const xkit::Proc* proc;
    size_t at = 0;
    summary::Parsed parsed;
};

const summary::Parsed& update(Reader* r) {
    const std::string& text = r->proc->outText;
    for (size_t nl = text.find('\n', r->at); nl != std::string::npos; nl = text.find('\n', r->at)) {
        if (nl > r->at) summary::readLine(text.substr(r->at, nl - r->at), &r->parsed);
        r->at = nl + 1;
    }
    return r->parsed;
}

size_t lineCount(Reader* r) { return update(r).unlabelled.lines.size(); }

// A one-window program, set redrawing continuously by a left press; what
// it printed after the press (the first `skip` frames left out as warm-up).
std::vector<double> continuous(const std::vector<std::string>& argv, const char* title,
                               size_t frames, size_t skip = 20) {
    xkit::Proc p;
    spawnOrFail(&p, argv);
    const std::vector<Window> w = xkit::waitWindows(dpy, title, 1, {&p}, kDeadline);
    if (w.empty()) fail("no window from " + argv[0]);
    if (!xkit::waitQuiet(dpy, {server.proc.pid, p.pid}, {&p}, kDeadline)) fail("never quiet");
    Reader out{&p, 0, {}};
    const size_t before = lineCount(&out);
    xkit::button(dpy, w[0], 1, true);
    xkit::button(dpy, w[0], 1, false);
    const size_t want = before + skip + frames;
    if (!xkit::waitUntil(
            {&p}, [&] { return lineCount(&out) >= want; }, kDeadline))
        fail("too few frames from " + argv[0]);
    finish(&p);
    const std::vector<double> all = update(&out).unlabelled.lines;
    return std::vector<double>(all.begin() + static_cast<long>(before + skip),
                               all.begin() + static_cast<long>(want));
}

struct ClusterRun {
    std::vector<double> whole, swap;  // rank 0, per redraw
    std::vector<double> rates;        // redraws per wall-clock second, by rank
};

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

// orrery_cluster with every rank turning, each on its own display; rank 0's
// frame times and every rank's wall-clock rate.
ClusterRun cluster(int ranks, size_t frames) {
    std::vector<std::string> argv = {MPIEXEC, "-l"};
    for (int r = 0; r < ranks; ++r) {
        if (r > 0) argv.push_back(":");
        argv.insert(argv.end(), {"-n", "1", ORRERY_CLUSTER, "-display", servers[r].name});
    }
    xkit::Proc p;
    spawnOrFail(&p, argv);
    Reader out{&p, 0, {}};
    for (int r = 0; r < ranks; ++r) {
        const std::vector<Window> w = xkit::waitWindows(dpys[r], kTitle, 1, {&p}, kDeadline);
        if (w.empty()) fail("rank " + std::to_string(r) + " opened no window");
        xkit::button(dpys[r], w[0], 1, true);
        xkit::button(dpys[r], w[0], 1, false);
    }
    auto allPast = [&](const std::vector<size_t>& from, size_t more) {
        const std::vector<size_t> n = rankCounts(&out, ranks);
        for (size_t r = 0; r < n.size(); ++r)
            if (n[r] < from[r] + more) return false;
        return true;
    };
    const std::vector<size_t> zero(static_cast<size_t>(ranks), 0);
    if (!xkit::waitUntil(
            {&p}, [&] { return allPast(zero, 100); }, kDeadline))
        fail("a rank does not redraw: " + counted(rankCounts(&out, ranks)));
    const std::vector<size_t> c0 = rankCounts(&out, ranks);
    const double t0 = now();
    if (!xkit::waitUntil(
            {&p}, [&] { return rankCounts(&out, ranks)[0] >= c0[0] + 2 * frames + 1; }, kDeadline))
        fail("too few frames from rank 0: " + counted(rankCounts(&out, ranks)));
    xkit::pump({&p}, 0);
    const std::vector<size_t> c1 = rankCounts(&out, ranks);
    const double t1 = now();
    finish(&p);

    ClusterRun run;
    for (int r = 0; r < ranks; ++r)
        run.rates.push_back((c1[static_cast<size_t>(r)] - c0[static_cast<size_t>(r)]) / 2.0 /
                            (t1 - t0));
    const std::vector<double>& lines = update(&out).ranks.at(0).lines;
    const size_t from = c0[0] + c0[0] % 2;  // the first whole pair
    const summary::Pairs pairs =
        summary::pairUp(std::vector<double>(lines.begin() + static_cast<long>(from),
                                            lines.begin() + static_cast<long>(from + 2 * frames)));
    run.whole = pairs.whole;
    run.swap = pairs.swap;
    return run;
}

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
        << " GiB; Linux " << u.release << "; Mesa llvmpipe on Xvfb";
    return out.str();
}

void writeDat(const std::string& path, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::ofstream out(path);
    for (size_t i = 0; i < v.size(); ++i)
        out << v[i] * 1e3 << " " << static_cast<double>(i + 1) / v.size() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: orrery_bench OUTDIR [--rounds N] [--frames N] [--memory-frames N]\n");
        return 2;
    }
    const std::string outDir = argv[1];
    int rounds = 5;
    size_t frames = 2000, memoryFrames = 50000;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::strtoul(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--memory-frames") == 0)
            memoryFrames = std::strtoul(argv[i + 1], nullptr, 10);
    }
    if (rounds < 1 || frames < 10 || memoryFrames < 2000)
        fail("rounds, frames or memory frames too small");

    for (int r = 0; r < kMaxRanks; ++r) {
        if (!xkit::startServer(&servers[r], 1280, 1024)) fail("Xvfb did not start");
        dpys[r] = xkit::connect(servers[r].name);
        if (dpys[r] == nullptr) fail("cannot open " + servers[r].name);
    }

    // Frame times, the programs taking turns.
    const std::vector<std::string> names = {"floor", "orrery_single", "orrery_cluster -n 1",
                                            "orrery_cluster -n 2", "orrery_cluster -n 4"};
    std::map<std::string, std::vector<double>> all;
    std::map<std::string, std::vector<double>> roundMedians;
    std::vector<double> ratios;
    std::map<int, std::vector<std::vector<double>>> rates;  // ranks -> per round, per rank
    std::vector<double> swapOne;
    for (int round = 0; round < rounds; ++round) {
        std::map<std::string, double> med;
        for (size_t k = 0; k < names.size(); ++k) {
            const std::string& name = names[(k + static_cast<size_t>(round)) % names.size()];
            std::fprintf(stderr, "round %d/%d: %s\n", round + 1, rounds, name.c_str());
            std::vector<double> t;
            if (name == "floor") {
                t = continuous({ORRERY_FLOOR}, kFloorTitle, frames);
            } else if (name == "orrery_single") {
                t = continuous({ORRERY_SINGLE}, kTitle, frames);
            } else {
                const int ranks = name.back() - '0';
                const ClusterRun run = cluster(ranks, frames);
                t = run.whole;
                rates[ranks].push_back(run.rates);
                if (ranks == 1) swapOne.insert(swapOne.end(), run.swap.begin(), run.swap.end());
            }
            med[name] = median(t);
            roundMedians[name].push_back(med[name]);
            all[name].insert(all[name].end(), t.begin(), t.end());
        }
        ratios.push_back(med["orrery_single"] / med["floor"]);
    }

    // Idle before any press: CPU time and lines over 3 s.
    std::fprintf(stderr, "idle\n");
    xkit::Proc idle;
    spawnOrFail(&idle, {ORRERY_SINGLE});
    if (xkit::waitWindows(dpy, kTitle, 1, {&idle}, kDeadline).empty()) fail("no window");
    if (!xkit::waitQuiet(dpy, {server.proc.pid, idle.pid}, {&idle}, kDeadline)) fail("never quiet");
    Reader idleOut{&idle, 0, {}};
    const size_t idleLines0 = lineCount(&idleOut);
    const double cpu0 = xkit::cpuSeconds(idle.pid), wall0 = now();
    xkit::waitUntil(
        {&idle}, [&] { return now() - wall0 >= 3.0; }, 10);
    const double idleCpu = xkit::cpuSeconds(idle.pid) - cpu0, idleWall = now() - wall0;
    const size_t idleLines = lineCount(&idleOut) - idleLines0;
    finish(&idle);

    // Start-up: from exec to the first timing line.
    std::fprintf(stderr, "start-up\n");
    std::vector<double> startups;
    for (int i = 0; i < 7; ++i) {
        xkit::Proc p;
        const double t0 = now();
        spawnOrFail(&p, {ORRERY_SINGLE});
        Reader first{&p, 0, {}};
        if (!xkit::waitUntil(
                {&p}, [&] { return lineCount(&first) >= 1; }, kDeadline))
            fail("no first line");
        startups.push_back(now() - t0);
        finish(&p);
    }

    // Memory: peak resident set after 1,000 and after many frames.
    std::fprintf(stderr, "memory over %zu frames\n", memoryFrames);
    xkit::Proc mem;
    spawnOrFail(&mem, {ORRERY_SINGLE});
    const std::vector<Window> mw = xkit::waitWindows(dpy, kTitle, 1, {&mem}, kDeadline);
    if (mw.empty()) fail("no window");
    xkit::button(dpy, mw[0], 1, true);
    xkit::button(dpy, mw[0], 1, false);
    Reader memOut{&mem, 0, {}};
    if (!xkit::waitUntil(
            {&mem}, [&] { return lineCount(&memOut) >= 1000; }, kDeadline))
        fail("stalled");
    const long peak1k = xkit::peakResidentKiB(mem.pid);
    if (!xkit::waitUntil(
            {&mem}, [&] { return lineCount(&memOut) >= memoryFrames; }, 3600))
        fail("stalled");
    const long peakMany = xkit::peakResidentKiB(mem.pid);
    finish(&mem);

    for (int r = 0; r < kMaxRanks; ++r) {
        XCloseDisplay(dpys[r]);
        xkit::stopServer(&servers[r]);
    }

    // The report.
    std::ostringstream md;
    md << "Machine: " << machine() << ".\n\n";
    md << rounds << " rounds of " << frames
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
    for (const std::string& name : names) {
        std::vector<double> meds;
        for (double m : roundMedians[name]) meds.push_back(m * 1e3);
        row(name, all[name], meds);
    }
    row("orrery_cluster -n 1, swap only", swapOne, {});
    md << "\norrery_single / floor, median frame time: " << fmt("%.2f", median(ratios))
       << " (rounds: " << range(ratios, "%.2f") << ").\n\n";
    md << "Wall-clock redraw rate per rank while every rank turns (redraws per second, median of "
          "rounds):\n\n| ranks | ";
    for (int r = 0; r < 4; ++r) md << "rank " << r << " | ";
    md << "\n|---|---:|---:|---:|---:|\n";
    for (const auto& [ranks, perRound] : rates) {
        md << "| " << ranks << " | ";
        for (int r = 0; r < 4; ++r) {
            std::vector<double> v;
            if (r < ranks)
                for (const auto& round : perRound) v.push_back(round[static_cast<size_t>(r)]);
            md << (v.empty() ? std::string("") : fmt("%.0f", median(v))) << " | ";
        }
        md << "\n";
    }
    md << "\n| other figures | |\n|---|---|\n";
    md << "| idle before any press, over " << fmt("%.1f", idleWall) << " s | "
       << fmt("%.3f", idleCpu) << " s of CPU, " << idleLines << " lines |\n";
    md << "| start-up, exec to first timing line (median of 7) | " << fmt("%.3f", median(startups))
       << " s (" << range(startups, "%.3f") << ") |\n";
    md << "| peak resident memory after 1,000 frames | " << peak1k / 1024 << " MiB |\n";
    md << "| peak resident memory after " << memoryFrames << " frames | " << peakMany / 1024
       << " MiB (" << (peakMany - peak1k) << " KiB more) |\n";

    std::ofstream(outDir + "/bench.md") << md.str();
    std::ofstream gp(outDir + "/frametimes.gp");
    gp << "set terminal pngcairo size 900,540 font ',10'\n"
          "set termoption noenhanced\n"
          "set output 'frametimes.png'\n"
          "set title 'Frame-time distributions (llvmpipe on Xvfb)'\n"
          "set xlabel 'frame time (ms, log scale)'\nset ylabel 'fraction of frames at or below'\n"
          "set logscale x\nset key bottom right\nset grid\nplot ";
    for (size_t i = 0; i < names.size(); ++i) {
        std::string file = names[i];
        std::replace(file.begin(), file.end(), ' ', '_');
        writeDat(outDir + "/" + file + ".dat", all[names[i]]);
        gp << (i ? ", " : "") << "'" << file << ".dat' using 1:2 with lines lw 2 title '"
           << names[i] << "'";
    }
    gp << "\n";
    std::fputs(md.str().c_str(), stdout);
    return 0;
}
