// orrery_bench: frame times of orrery_single and orrery_cluster against the
// renderer's floor, and how a job's start grows with its ranks against
// MPI's own floor, on virtual X servers, in one run. Each rank of
// orrery_cluster gets a display of its own, as on a cluster: on one display
// the windows cover each other, and GLUT does not redraw a covered window.
//
//   orrery_bench OUTDIR [--rounds N] [--frames N] [--memory-frames N] [--startups N]
//
// The options are rows of a declared table (its --help lists them), each
// also as --name=N.
//
// Writes OUTDIR/bench.md (the report, also on standard output) and the data
// files that bench/frametimes.gp and bench/startup.gp plot. Exit status 0;
// 1 when a program did not do what it should or an X error came that no
// window's end explains; 2 on bad usage.
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "cli.h"
#include "command_line.h"
#include "displays.h"
#include "experiments.h"
#include "machine.h"
#include "report.h"

namespace {

constexpr unsigned kRun = 1, kAnswer = 2;  // the usage's forms

const cli::Table<bench::Options>& optionTable() {
    static const cli::Table<bench::Options> table(
        {"orrery_bench",
         {{"OUTDIR", ""}, {"", "", true}},
         "Frame times, start-ups, idle cost, memory and orrery_batch's cost, on virtual\n"
         "X servers; the report in OUTDIR/bench.md and on standard output.\n",
         "",
         ""},
        {
            {"--rounds", "N", "5", "runs of each frame-time series, at least 1",
             bench::atLeast("--rounds", 1, &bench::Options::rounds)},
            {"--frames", "N", "2000", "frames of each run, at least 10",
             bench::atLeast("--frames", 10, &bench::Options::frames)},
            {"--memory-frames", "N", "50000", "frames of the memory run, at least 100",
             bench::atLeast("--memory-frames", 100, &bench::Options::memoryFrames)},
            {"--startups", "N", "5", "starts of each job size, at least 1",
             bench::atLeast("--startups", 1, &bench::Options::startups)},
            cli::helpOption<bench::Options>(kAnswer),
        });
    return table;
}

void write(const bench::Options& o, const bench::Results& r) {
    const std::string path = o.outDir + "/bench.md";
    std::FILE* md = std::fopen(path.c_str(), "w");
    if (md == nullptr) throw bench::Failure("cannot write " + path);
    bench::writeReport(o, r, md);
    const bool written = std::fclose(md) == 0;
    if (!written) throw bench::Failure("cannot write " + path);
    bench::writeData(o.outDir, r);
    bench::writeReport(o, r, stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // 1. Options, and the X servers: one per rank of the largest job.
    bench::Options o;
    const int usage =
        bench::readCommandLine(optionTable(), std::vector<std::string>(argv + 1, argv + argc), &o);
    if (usage >= 0) return usage;
    try {
        bench::Displays displays(bench::maxRanks(), xkit::kScreenWidth, xkit::kScreenHeight);
        bench::Results r;
        r.machine = bench::machine();
        // 2. Frame times, the programs taking turns.
        bench::frameTimes(displays, o, &r);
        // 3. Start-up against job size, against the MPI floor.
        bench::startups(displays, o, &r);
        // 4. orrery_single idle, starting, and over many frames.
        r.idle = bench::idle(displays);
        r.singleStartups = bench::singleStartups(displays, o.startups);
        r.memory = bench::memory(displays, o.memoryFrames);
        // 5. orrery_single under orrery_batch against the same driven.
        r.batch = bench::batchCost(displays, o);
        // 6. The report and the plots' data.
        write(o, r);
        return 0;
    } catch (const bench::Failure& f) {
        std::fprintf(stderr, "orrery_bench: %s\n", f.what());
        return 1;
    }
}
