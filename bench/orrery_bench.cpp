// orrery_bench: frame times of orrery_single and orrery_cluster against the
// renderer's floor, and how a job's start grows with its ranks against
// MPI's own floor, on virtual X servers, in one run. Each rank of
// orrery_cluster gets a display of its own, as on a cluster: on one display
// the windows cover each other, and GLUT does not redraw a covered window.
//
//   orrery_bench OUTDIR [--rounds N] [--frames N] [--memory-frames N] [--startups N]
//
// Each option also as --name=N; N is a whole number, at least 1 round, 10
// frames, 100 memory frames and 1 start-up.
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

// The options, declared: each a whole number with its least value, as
// "--name N" or "--name=N".
struct Declared {
    const char* name;
    unsigned long least;
    void (*set)(bench::Options* o, unsigned long v);
};

const Declared kOptions[] = {
    {"--rounds", 1, [](bench::Options* o, unsigned long v) { o->rounds = static_cast<int>(v); }},
    {"--frames", 10, [](bench::Options* o, unsigned long v) { o->frames = v; }},
    {"--memory-frames", 100, [](bench::Options* o, unsigned long v) { o->memoryFrames = v; }},
    {"--startups", 1,
     [](bench::Options* o, unsigned long v) { o->startups = static_cast<int>(v); }},
};

bench::Options parse(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') throw Usage{""};
    bench::Options o;
    o.outDir = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const Declared* d = nullptr;
        std::string value;
        for (const Declared& each : kOptions) {
            const std::string name = each.name;
            if (arg == name) {
                if (i + 1 >= argc) throw Usage{name + " needs a number"};
                value = argv[++i];
            } else if (arg.rfind(name + "=", 0) == 0) {
                value = arg.substr(name.size() + 1);
            } else {
                continue;
            }
            d = &each;
            break;
        }
        if (d == nullptr) throw Usage{"unknown option " + arg};
        char* end = nullptr;
        const unsigned long v = std::strtoul(value.c_str(), &end, 10);
        if (value.empty() || value[0] == '-' || *end != '\0')
            throw Usage{std::string(d->name) + " needs a number"};
        if (v < d->least)
            throw Usage{std::string(d->name) + " needs at least " + std::to_string(d->least)};
        d->set(&o, v);
    }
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
