// What the orrery tests share: the window title, the timing line, where the
// projection puts a point, and a viewer running on a private X server.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher.h"
#include "xkit.h"

namespace orrery {

extern const char kTitle[];

// Generous: the suite must hold on a slow, shared 2-core machine.
constexpr double kDeadline = 60.0;

// Set ORRERY_STRICT=1 (CI does) and a test that cannot run here fails
// instead of being skipped, so that it never passes silently.
bool strictRun();
#define ORRERY_SKIP(reason)                                         \
    do {                                                            \
        if (::orrery::strictRun()) FAIL() << "(strict) " << reason; \
        GTEST_SKIP() << reason;                                     \
    } while (0)

// Parses one "Time Taken: %f" line; false when it is not one.
bool parseTimingLine(const std::string& line, double* seconds);

// All lines of the text are timing lines, the last one ends with a newline,
// and none is negative; `count` gets how many there are.
::testing::AssertionResult wellFormedOutput(const std::string& text, size_t* count = nullptr);

// The window pixel onto which the eye-space point (x, y, z) projects, for
// the viewer's frustum (vertical extent +-1 at near 2, horizontal scaled by
// the window's shape) and a viewport covering the whole window.
struct Point {
    double x, y;
};
Point project(double x, double y, double z, int width, int height);

// The eye-space centre of the orbiting sphere at an angle in degrees.
void orbitCentre(int degrees, double* x, double* y, double* z);

// The radius in pixels of the central sphere's outline in a window of this
// height.
double centralRadiusPx(int height);

// How many pixels of the row (across) or column (down) through `at` see the
// sphere of radius `r` centred at the eye-space point (x, y, z): the rays
// from the eye through their centres, for the viewer's frustum, meet it.
int sphereSpanPx(double x, double y, double z, double r, Point at, bool across, int width,
                 int height);

// The orbiting sphere's centre in a window of this size.
Point orbitPixel(int degrees, int width = 900, int height = 600);

// Whether any pixel has the colour of either sphere.
bool showsScene(const xkit::Image& img);

bool isRed(const xkit::Rgb& c);
bool isBlue(const xkit::Rgb& c);
bool isBlack(const xkit::Rgb& c);
bool isLit(const xkit::Rgb& c);

// A viewer on an X server of its own; closed by its destructor, so that a
// failed assertion leaves nothing running.
struct Session {
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    xkit::Server x;
    Display* dpy = nullptr;
    xkit::Proc proc;
    Window win = 0;
    size_t lines = 0;  // timing lines seen at the last settle
    // What countLines has read of the output so far, and found in it.
    size_t scanned = 0;
    size_t timing = 0;
};

// Starts the X server and the program (extra arguments after `program`), and
// waits for its window and its first quiet moment.
::testing::AssertionResult openSession(Session* s, const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env = {});
// Ends the program and its X server; harmless when already closed.
void closeSession(Session* s);

// Timing lines printed so far.
size_t countLines(Session* s);

// Waits until the program has handled everything sent to it and printed
// all its lines; updates s->lines.
::testing::AssertionResult settle(Session* s);

// Waits until at least `n` timing lines have been printed.
::testing::AssertionResult waitLines(Session* s, size_t n);

// Types one key and settles; the key must bring exactly `expected` lines.
::testing::AssertionResult typeAndCount(Session* s, char key, size_t expected);

// Stops the program where it is (SIGSTOP), so that its picture and its line
// count can be read together; the picture is of the last or the next frame.
struct Frozen {
    size_t lines;
    xkit::Image img;
};
Frozen freeze(Session* s);
void thaw(Session* s);

// After a middle press: the redraws go on (100 more lines), and the picture
// is `first`, the frame at angle 0.
::testing::AssertionResult heldAtZero(Session* s, const xkit::Image& first);

// The MPI rank the launcher gave a process, read from its environment, or -1.
int rankOf(const Launcher& l, pid_t pid);

// orrery_cluster started through an MPI launcher that labels each line with
// its rank; closed by its destructor.
struct Cluster {
    Cluster() = default;
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;
    ~Cluster();

    const Launcher* launcher = &builtLauncher();
    std::vector<xkit::Server> servers;
    std::vector<Display*> dpys;
    xkit::Proc job;            // mpiexec
    std::vector<pid_t> pids;   // by rank
    std::vector<Window> wins;  // by rank
    std::vector<Display*> on;  // the display of each rank's window
    std::vector<size_t> seen;  // timing lines per rank at the last settle
    std::vector<bool> closed;  // by rank: its window was closed (closeRank)
    // The ranks and the processes that forward their output, with their
    // command names, as openCluster found them: under Slurm they are not
    // below the launcher, and stopping the launcher does not reach them.
    std::vector<std::pair<pid_t, std::string>> members;
    // What counts has read of the output so far, and found in it.
    size_t scanned = 0;
    std::vector<size_t> perRank;
};

// Every MPI job the tests start carries a mark in its environment, which
// its launcher's helpers and its ranks inherit: "ORRERY_TEST_JOB=P.T", the
// pid and start time of the test process. A helper that outlives its job
// retries its launcher's port and can join the next job that gets that
// port, so before a job starts, every process marked by a test process
// that has ended is ended. Returns the mark, as "NAME=value".
std::string markNewJob();

struct Job {
    int ranks = 3;
    // Each rank on an X display of its own (passed with -display through the
    // command line, in the launcher's MPMD form), or all on one.
    bool ownDisplays = true;
    std::vector<std::string> env;
    const Launcher* launcher = &builtLauncher();
    // Words before the program, by rank (a tracer, say).
    std::function<std::vector<std::string>(int rank)> wrap;
};

// Starts the job and waits for every window and every rank's first redraw
// (on one display, raising the windows in rank order, so the last is on
// top).
::testing::AssertionResult openCluster(Cluster* c, const Job& job);
::testing::AssertionResult openCluster(Cluster* c, int ranks, bool ownDisplays,
                                       const std::vector<std::string>& env = {});

// The timing lines of the job's output, by rank. The launcher's own notes
// are taken out first, other lines are left out; `bad` counts lines that
// start with a rank label but are not whole timing lines.
std::vector<std::vector<double>> rankLines(const Cluster& c, size_t* bad = nullptr);
// The same for a text that `l` labelled.
std::vector<std::vector<double>> rankLines(const Launcher& l, const std::string& text,
                                           size_t* bad = nullptr);

// Closes one rank's window, as a user does; that rank then waits in MPI's
// finalize, where some MPIs poll, so settle leaves it out from now on.
void closeRank(Cluster* c, size_t rank);
// Ends the job and its X servers; harmless when already closed.
void closeCluster(Cluster* c);

// Timing lines per rank so far.
std::vector<size_t> counts(Cluster* c);

// The processes between the ranks and the launcher that forward their
// output (the launcher's `forwarders`), found upwards from the ranks.
std::vector<pid_t> forwarders(const Cluster& c);

// Raises each window in turn over the others on one display: only rank 0's
// shows the scene.
void expectOnlyRankZeroDraws(Cluster* c);

// Waits until the X servers, every rank whose window is open, the processes
// that forward their output and the launcher itself have nothing left to do, so that every line
// printed has come through; updates c->seen.
::testing::AssertionResult settle(Cluster* c);

// The job ends by itself with status 0, without the launcher's report of a
// rank that ended badly, and with every line whole.
void expectCleanEnd(Cluster* c);

}  // namespace orrery
