// orrery_single before any press.
#include <cstdio>

#include "drive.h"
#include "experiments.h"
#include "outside.h"
#include "proc/process.h"
#include "proc/procfs.h"
#include "proc_drive.h"
#include "summary.h"
#include "xkit_drive.h"

namespace bench {

Idle idle(Displays& d) {
    std::fprintf(stderr, "idle\n");
    proc::Process p;
    singleUp(d, &p);
    if (!xkit::waitQuiet(d[0], {d.serverPid(0), p.pid()}, kDeadline))
        throw Failure("orrery_single never went quiet");
    Lines out(&p);
    const size_t lines0 = out.count();
    const double cpu0 = proc::cpuSeconds(p.pid()), wall0 = proc::now();
    proc::waitUntil([&] { return proc::now() - wall0 >= 3.0; }, 10);
    Idle i;
    i.cpu = proc::cpuSeconds(p.pid()) - cpu0;
    i.wall = proc::now() - wall0;
    i.lines = out.count() - lines0;
    finish(d, &p);
    return i;
}

}  // namespace bench
