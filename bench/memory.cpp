// orrery_single's memory over a long run.
#include <algorithm>
#include <cstdio>
#include <string>

#include "drive.h"
#include "experiments.h"
#include "outside.h"
#include "proc/process.h"
#include "proc/procfs.h"
#include "proc_drive.h"
#include "summary.h"
#include "xkit_drive.h"

namespace bench {

Memory memory(Displays& d, size_t frames) {
    std::fprintf(stderr, "memory over %zu frames\n", frames);
    proc::Process p;
    setTurning(d[0], singleUp(d, &p));
    Lines out(&p);
    Memory m;
    m.warmFrames = std::min(kMemoryWarmFrames, frames);
    if (!proc::waitUntil([&] { return out.count() >= m.warmFrames; }, kDeadline))
        throw Failure("orrery_single stalled before frame " + std::to_string(m.warmFrames));
    m.peak1k = proc::peakResidentKiB(p.pid());
    if (!proc::waitUntil([&] { return out.count() >= frames; }, 3600))
        throw Failure("orrery_single stalled");
    m.peakMany = proc::peakResidentKiB(p.pid());
    finish(d, &p);
    return m;
}

}  // namespace bench
