// How the experiments drive the programs on the benchmark's displays: a
// program started and finished, its timing lines as they come, a job under
// the build's launcher, a window set turning. A program that does not do
// what it should throws Failure.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "bench.h"
#include "displays.h"
#include "proc/process.h"
#include "proc_drive.h"
#include "summary.h"
#include "xkit_drive.h"

namespace bench {

// The floor's window title.
extern const char kFloorTitle[];

// A program on display 0 (the others through -display), ended by its
// handle; finish waits until the servers have let go of its windows. MPI's
// look for GPUs on every display from :0 to :9 (hwloc's GL component) is
// off for all of them: orrery_cluster turns it off for its own ranks, and
// the MPI floor is to differ from it only by what the viewer adds.
void start(const Displays& d, proc::Process* p, const std::vector<std::string>& argv);
void finish(Displays& d, proc::Process* p);

// A program's timing lines as its output grows, each line read once.
class Lines {
public:
    explicit Lines(const proc::Process* p) : proc_(p) {}

    const summary::Parsed& read() {
        proc::readNewLines(proc_->out(), &at_, [this](const std::string& line) {
            if (!line.empty()) reading_.line(line);
        });
        return reading_.parsed();
    }
    size_t count() { return read().unlabelled.lines.size(); }
    std::vector<size_t> perRank(int ranks) {
        std::vector<size_t> n(static_cast<size_t>(ranks), 0);
        for (const auto& [rank, series] : read().ranks)
            if (rank >= 0 && rank < ranks) n[static_cast<size_t>(rank)] = series.lines.size();
        return n;
    }

private:
    const proc::Process* proc_;
    size_t at_ = 0;
    summary::Reading reading_;
};

// " rank 0: N rank 1: M ...", for a message.
std::string counted(const std::vector<size_t>& n);

// A job of `ranks` ranks under the build's launcher, labelled: each rank on
// the display of its own number when `displays` is set.
std::vector<std::string> job(const Displays& d, const std::string& program, int ranks,
                             bool displays);

// Presses and releases the left button over a window: redrawing whenever idle.
void setTurning(Display* dpy, Window w);

// A one-window program, set redrawing continuously by a left press; what
// it printed after the press (the first `skip` frames left out as warm-up).
Run continuous(Displays& d, const std::vector<std::string>& argv, const char* title, size_t frames,
               size_t skip = 20);

// orrery_single up, its window found and quiet.
Window singleUp(Displays& d, proc::Process* p);

}  // namespace bench
