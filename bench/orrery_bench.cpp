// orrery_bench: frame times of orrery_single and orrery_cluster against the
// renderer's floor, and how a job's start grows with its ranks against
// MPI's own floor, on virtual X servers, in one run. Each rank of
// orrery_cluster gets a display of its own, as on a cluster: on one display
// the windows cover each other, and GLUT does not redraw a covered window.
//
//   orrery_bench OUTDIR [--rounds N] [--frames N] [--memory-frames N] [--startups N]
//
// Writes OUTDIR/bench.md (the report, also on standard output) and the data
// files that bench/frametimes.gp and bench/startup.gp plot. Exit status 0;
// 1 when a program did not do what it should or an X error came that no
// window's end explains; 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench.h"
#include "displays.h"
#include "experiments.h"
#include "report.h"

namespace {

struct Usage {
    std::string why;
};

bench::Options parse(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') throw Usage{""};
    bench::Options o;
    o.outDir = argv[1];
    for (int i = 2; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) throw Usage{flag + " needs a number"};
        char* end = nullptr;
        const unsigned long v = std::strtoul(argv[i + 1], &end, 10);
        if (*end != '\0' || end == argv[i + 1]) throw Usage{flag + " needs a number"};
        if (flag == "--rounds")
            o.rounds = static_cast<int>(v);
        else if (flag == "--frames")
            o.frames = v;
        else if (flag == "--memory-frames")
            o.memoryFrames = v;
        else if (flag == "--startups")
            o.startups = static_cast<int>(v);
        else
            throw Usage{"unknown option " + flag};
    }
    if (o.rounds < 1 || o.frames < 10 || o.memoryFrames < 100 || o.startups < 1)
        throw Usage{"rounds, frames, memory frames or start-ups too small"};
    return o;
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
    try {
        // 1. Options, and the X servers: one per rank of the largest job.
        const bench::Options o = parse(argc, argv);
        bench::Displays displays(bench::maxRanks(), 1280, 1024);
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
    } catch (const Usage& u) {
        if (!u.why.empty()) std::fprintf(stderr, "orrery_bench: %s\n", u.why.c_str());
        std::fprintf(stderr,
                     "usage: orrery_bench OUTDIR [--rounds N] [--frames N] [--memory-frames N] "
                     "[--startups N]\n");
        return 2;
    } catch (const bench::Failure& f) {
        std::fprintf(stderr, "orrery_bench: %s\n", f.what());
        return 1;
    }
}
