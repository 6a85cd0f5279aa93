// A long run of continuous redraw: every line well formed, and resident
// memory flat once the renderer has warmed up. Run by ./soak.sh, outside the
// default suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "built.h"
#include "proc/process.h"
#include "proc/procfs.h"
#include "proc_drive.h"
#include "support.h"
#include "viewer_session.h"

namespace orrery {
namespace {

TEST(Soak, AHundredThousandFramesHoldTheirMemory) {
    constexpr size_t kFrames = 100000;
    constexpr size_t kWarm = 1000;
    constexpr long kBoundKiB = 8 * 1024;

    ViewerSession s;
    ASSERT_TRUE(s.open({built::kSingle}));
    xkit::button(s.dpy, s.win, 1, true);
    xkit::button(s.dpy, s.win, 1, false);

    ASSERT_TRUE(s.waitLines(kWarm));
    const long base = proc::residentKiB(s.proc.pid());
    long peak = base;
    for (size_t at = kWarm + 9000; at <= kFrames; at += 9900) {
        // A frame every few milliseconds: a generous deadline per stretch.
        ASSERT_TRUE(proc::waitUntil([&] { return s.countLines() >= at; }, 1800))
            << "stalled before frame " << at;
        const long now = proc::residentKiB(s.proc.pid());
        peak = std::max(peak, now);
        std::printf("frame %zu: resident %ld KiB (%+ld KiB since frame %zu)\n", at, now, now - base,
                    kWarm);
        std::fflush(stdout);
    }
    ASSERT_TRUE(s.waitLines(kFrames));
    xkit::closeWindow(s.dpy, s.win);
    ASSERT_TRUE(s.proc.wait(kDeadline));
    size_t n = 0;
    EXPECT_TRUE(wellFormedOutput(s.proc.out(), &n));
    EXPECT_GE(n, kFrames);
    std::printf("soak: %zu frames, resident memory grew %ld KiB from frame %zu to the peak\n", n,
                peak - base, kWarm);
    RecordProperty("frames", static_cast<int>(n));
    RecordProperty("growth_kib", static_cast<int>(peak - base));
    EXPECT_LT(peak - base, kBoundKiB);
}

}  // namespace
}  // namespace orrery
