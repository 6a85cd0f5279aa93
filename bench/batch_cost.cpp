// What orrery_batch costs a run, against the same program driven.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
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

// orrery_single under orrery_batch, which starts a server of its own:
// the frames after the same warm-up as a driven run's.
std::vector<double> batched(size_t frames, size_t skip = 20) {
    proc::Process p;
    const std::string want = std::to_string(skip + frames);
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
    if (std::fclose(f) != 0) throw Failure("cannot write " + path);
}

}  // namespace

BatchCost batchCost(Displays& d, const Options& o) {
    const int runs = std::max(kBatchRuns, o.rounds);
    const std::string dir = o.outDir + "/batch";
    mkdir(dir.c_str(), 0755);
    std::vector<double> driven, batchedMedians;
    for (int i = 0; i < runs; ++i) {
        std::fprintf(stderr, "orrery_batch's cost %d/%d\n", i + 1, runs);
        // Which goes first alternates, so that neither always follows the other.
        for (int k = 0; k < 2; ++k) {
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

}  // namespace bench
