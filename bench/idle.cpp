// orrery_single before any press.
#include <cstdio>

#include "drive.h"
#include "experiments.h"
#include "outside.h"
#include "summary.h"
#include "xkit_drive.h"

namespace bench {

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
    i.wall = xkit::now() - wall0;
    i.lines = out.count() - lines0;
    finish(d, &p);
    return i;
}

}  // namespace bench
