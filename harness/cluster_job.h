// orrery_cluster as an MPI job on private X servers, started through a
// launcher that labels each line with its rank.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop.h"
#include "launcher.h"
#include "lineage.h"
#include "proc/process.h"
#include "proc/tempdir.h"
#include "rank_output.h"
#include "xkit_drive.h"

namespace orrery {

// Where the ranks' windows open.
enum class Displays {
    OneEach,  // each rank on an X server of its own, through GLUT's -display
    Shared,   // all on one, on top of one another
};

struct Job {
    int ranks = 3;
    Displays displays = Displays::OneEach;
    // On one display, every window keeps a picture of its own (Composite's
    // automatic redirection, set before the ranks start), which the harness
    // reads however the windows lie, without restacking them; each rank
    // then draws its first frame, covered or not, and open waits for all.
    bool ownPictures = false;
    Desk desk = bareDesk();  // what each display is
    std::vector<std::string> env;
    const Launcher* launcher = &builtLauncher();
    // Words before the program, by rank (a tracer, say).
    std::function<std::vector<std::string>(int rank)> wrap;
    // Libraries preloaded into every rank (':' between them).
    std::string preload;
};

// One rank of a job, as the job found it.
struct Rank {
    pid_t pid = -1;
    Display* on = nullptr;  // the display of its window
    Window win = 0;
    bool closed = false;       // its window was closed (closeRank)
    size_t linesAtSettle = 0;  // its timing lines at the last settle
};

// Closed by its destructor, so that a failed assertion leaves nothing
// running.
class ClusterJob {
public:
    ClusterJob() = default;
    ClusterJob(const ClusterJob&) = delete;
    ClusterJob& operator=(const ClusterJob&) = delete;
    ~ClusterJob() { close(); }

    // Starts the X servers and the job, and waits for every window and
    // every rank's first redraw (on one display, the first redraw of the
    // window on top).
    ::testing::AssertionResult open(const Job& job);
    ::testing::AssertionResult open(int ranks, Displays displays,
                                    const std::vector<std::string>& env = {});
    // Ends the job, what its launcher left running and its X servers;
    // harmless when already closed.
    void close();
    // A desktop of the caller's, for a job on one display: open starts no
    // display but opens on this one, and returnDesktop ends the job and
    // hands the desktop back, still running. A test of many jobs on one
    // desk, as a user runs them, starts the desk once.
    void lendDesktop(Desktop&& desk);
    Desktop returnDesktop();

    Rank& rank(size_t r) { return ranks_.at(r); }
    const Rank& rank(size_t r) const { return ranks_.at(r); }
    size_t size() const { return ranks_.size(); }
    // By rank.
    std::vector<pid_t> pids() const;
    std::vector<Window> windows() const;
    std::vector<size_t> countsAtSettle() const;

    // Closes one rank's window, as a user does (or destroys it from
    // outside); that rank then waits in MPI's finalize, where some MPIs
    // poll, so settle leaves it out from now on.
    void closeRank(size_t rank, xkit::Close how = xkit::Close::Ask);

    // Timing lines per rank so far.
    std::vector<size_t> counts();
    // The timing lines so far by rank.
    const std::vector<std::vector<double>>& rankLines();
    // The labelled lines so far that are not whole timing lines, one per
    // line: "" when none was cut.
    std::string cutLines();

    // The processes between the ranks and the launcher that forward their
    // output (the launcher's `forwarders`), found upwards from the ranks:
    // under Slurm they are not below the launcher at all.
    std::vector<pid_t> forwarders() const;

    // Waits until the X servers, every rank whose window is open, the
    // processes that forward their output and the launcher itself have
    // nothing left to do, so that every line printed has come through;
    // updates each rank's linesAtSettle.
    ::testing::AssertionResult settle();

    // Reads each rank's own picture (on one display, the job must keep
    // them: Job::ownPictures): only rank 0's shows the scene.
    void expectOnlyRankZeroDraws();
    // The job ends by itself with status 0, without the launcher's report of
    // a rank that ended badly, and with every line whole.
    void expectCleanEnd();

    const Launcher* launcher = &builtLauncher();
    std::vector<Desktop> servers;  // the displays, by number
    std::vector<Display*> dpys;
    proc::Process job;  // the launcher
    // All that the job started, from its launcher's start to the job's end
    // (not, under Slurm, the ranks, which Slurm's daemons start).
    Lineage& lineage() { return *lineage_; }

private:
    // Ends the job and what its launcher left running, and lets go of its
    // displays, which keep running.
    void endJob();
    ::testing::AssertionResult startDisplays(const Job& wanted);
    ::testing::AssertionResult startJob(const Job& wanted);
    ::testing::AssertionResult findRanks(bool ownDisplays);
    ::testing::AssertionResult waitFirstRedraws(bool everyRank);
    // Why a display's windows are not all there: where the ranks opened,
    // and what the launcher did.
    std::string whyNotAll();

    std::vector<Rank> ranks_;
    bool ownPictures_ = false;  // every window's picture is its own
    // The job's temporary folder (its TMPDIR), removed once the job has
    // ended: a launcher that the end of a test kills leaves its session
    // files there (Open MPI's mpirun, its whole session folder), and not in
    // the machine's /tmp.
    std::optional<proc::TempDir> tmp_;
    std::optional<Lineage> lineage_;
    // The ranks and the processes that forward their output, with their
    // command names, as open found them: under Slurm they are not below the
    // launcher, and stopping the launcher does not reach them.
    std::vector<std::pair<pid_t, std::string>> members_;
    RankOutput output_{launcher};
};

// Every MPI job the tests start carries a mark in its environment, which
// its launcher's helpers and its ranks inherit: "ORRERY_TEST_JOB=P.T", the
// pid and start time of the test process. A helper that outlives its job
// retries its launcher's port and can join the next job that gets that
// port, so before a job starts, every process marked by a test process
// that has ended is ended. Returns the mark, as "NAME=value".
std::string markNewJob();

}  // namespace orrery
