// orrery_cluster under a real Slurm on this machine, as cluster sites run
// it: srun with the PMI plugin that matches the library, hydra inside an
// allocation, and srun with a plugin that does not match. The ranks are
// children of slurmstepd, not of the launcher: they are found by their
// windows, and what is left is looked for in the process table.
#include <gtest/gtest.h>
// clang-format off
#include "support.h"
// clang-format on

#include <signal.h>

#include <functional>
#include <memory>
#include <string>

#include "slurm.h"

namespace orrery {
namespace {

struct Way {
    const char* name;
    const char* mpi;  // the build it is for
    std::function<Launcher()> launcher;
};

void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

const Way kWays[] = {
    {"SrunPmi2", "mpich", [] { return srunLauncher("pmi2"); }},
    {"SallocHydra", "mpich", [] { return sallocHydra(3); }},
    {"SrunPmix", "openmpi", [] { return srunLauncher("pmix"); }},
};

// Three ranks started by `l` under the Slurm, all on one display.
::testing::AssertionResult openUnderSlurm(const SlurmCluster& slurm, const Launcher& l,
                                          Cluster* c) {
    Job job;
    job.ranks = 3;
    job.ownDisplays = false;
    job.launcher = &l;
    job.env = slurm.env();
    return openCluster(c, job);
}

class UnderSlurm : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override {
        if (std::string(GetParam().mpi) != ORRERY_MPI)
            GTEST_SKIP() << "for the " << GetParam().mpi << " build";
        slurm = std::make_unique<SlurmCluster>();
        if (!slurm->up()) ORRERY_SKIP(slurm->why());
        launcher = GetParam().launcher();
        ASSERT_TRUE(openUnderSlurm(*slurm, launcher, &c));
        for (const pid_t pid : c.pids) {
            EXPECT_EQ(xkit::commandName(pid), "orrery_cluster");
            EXPECT_NE(xkit::parentOf(pid), c.job.pid) << "a rank is the launcher's child";
        }
        everyone = c.pids;
        const std::vector<pid_t> f = forwarders(c);
        everyone.insert(everyone.end(), f.begin(), f.end());
        ASSERT_FALSE(f.empty()) << "no slurmstepd above the ranks";
    }

    // Declared first, so that it outlives the job: it cancels what a failed
    // test left, then stops its daemons.
    std::unique_ptr<SlurmCluster> slurm;
    Launcher launcher;
    Cluster c;
    std::vector<pid_t> everyone;  // the ranks and their slurmstepd
};

TEST_P(UnderSlurm, ThreeRanksOnlyRankZeroDrawsAndClosingEndsAtZero) {
    expectOnlyRankZeroDraws(&c);
    const std::vector<size_t> n = counts(&c);
    for (size_t r = 0; r < 3; ++r) EXPECT_GE(n[r], 2u) << "rank " << r << "'s lines";
    for (size_t r = 0; r < 3; ++r) closeRank(&c, r);
    expectCleanEnd(&c);
    EXPECT_TRUE(xkit::waitGone(everyone, {}, kDeadline)) << "a process of the step is left";
    EXPECT_EQ(c.job.errText.find("orrery_cluster:"), std::string::npos) << c.job.errText;
}

TEST_P(UnderSlurm, ScancelEndsTheStepWithinTenSeconds) {
    // Rank 0 raised and turning (on one display the covered windows rest).
    xkit::button(c.on[0], c.wins[0], 1, true);
    ASSERT_TRUE(xkit::waitUntil(
        {&c.job}, [&] { return counts(&c)[0] > 100; }, kDeadline));
    const std::string id = xkit::environOf(c.pids[0], "SLURM_JOB_ID");
    ASSERT_FALSE(id.empty());
    std::string out;
    ASSERT_TRUE(slurm->run({"/usr/bin/scancel", id}, &out));
    EXPECT_TRUE(xkit::waitExit(&c.job, 10)) << "the launcher still runs 10 s after scancel";
    EXPECT_TRUE(xkit::waitGone(everyone, {&c.job}, 10)) << "a process of the step is left";
    size_t bad = 0;
    rankLines(c, &bad);
    EXPECT_EQ(bad, 0u) << "a timing line was cut";
}

INSTANTIATE_TEST_SUITE_P(Ways, UnderSlurm, ::testing::ValuesIn(kWays),
                         [](const auto& i) { return std::string(i.param.name); });

// srun's own rule: one Ctrl+C only reports the tasks' state; a second within
// a second ends the step.
TEST(SrunInterrupt, TheSecondCtrlCWithinASecondEndsTheStep) {
    if (std::string(ORRERY_MPI) != "mpich") GTEST_SKIP() << "for the mpich build";
    SlurmCluster slurm;
    if (!slurm.up()) ORRERY_SKIP(slurm.why());
    const Launcher l = srunLauncher("pmi2");
    Cluster c;
    ASSERT_TRUE(openUnderSlurm(slurm, l, &c));
    std::vector<pid_t> everyone = c.pids;
    for (const pid_t p : forwarders(c)) everyone.push_back(p);
    xkit::button(c.on[0], c.wins[0], 1, true);
    xkit::signalProc(c.job, SIGINT);
    ASSERT_TRUE(xkit::waitUntil(
        {&c.job}, [&] { return c.job.errText.find("one more within 1 sec") != std::string::npos; },
        kDeadline))
        << c.job.errText;
    EXPECT_FALSE(c.job.exited) << "one Ctrl+C ended the step";
    xkit::signalProc(c.job, SIGINT);
    EXPECT_TRUE(xkit::waitExit(&c.job, kDeadline));
    EXPECT_TRUE(xkit::waitGone(everyone, {&c.job}, kDeadline)) << "a process of the step is left";
    size_t bad = 0;
    rankLines(c, &bad);
    EXPECT_EQ(bad, 0u) << "a timing line was cut";
}

// The harness's own teardown, as after a failed assertion: under Slurm the
// ranks and their helpers are not below the launcher, so stopping it does
// not reach them; closing the job ends them all the same.
TEST(SlurmTeardown, ClosingAJobWhoseLauncherWasStoppedEndsItsRanks) {
    if (std::string(ORRERY_MPI) != "mpich") GTEST_SKIP() << "for the mpich build";
    SlurmCluster slurm;
    if (!slurm.up()) ORRERY_SKIP(slurm.why());
    const Launcher l = sallocHydra(3);
    Cluster c;
    ASSERT_TRUE(openUnderSlurm(slurm, l, &c));
    std::vector<pid_t> job = c.pids;
    for (const pid_t p : forwarders(c)) job.push_back(p);
    xkit::stopProc(&c.job);
    closeCluster(&c);
    for (const pid_t p : job) EXPECT_FALSE(xkit::alive(p)) << xkit::commandName(p) << " " << p;
}

// srun without the PMI plugin that MPICH speaks: every process is a job of
// one, and each says so once on standard error.
TEST(SrunMismatch, EveryProcessSaysItIsAJobOfOne) {
    if (std::string(ORRERY_MPI) != "mpich") GTEST_SKIP() << "for the mpich build";
    SlurmCluster slurm;
    if (!slurm.up()) ORRERY_SKIP(slurm.why());
    const Launcher l = srunLauncher("none");
    Cluster c;
    ASSERT_TRUE(openUnderSlurm(slurm, l, &c));
    for (size_t r = 0; r < 3; ++r) closeRank(&c, r);
    expectCleanEnd(&c);
    size_t seen = 0;
    const std::string line =
        "orrery_cluster: MPI sees a job of 1 process, but the launcher started 3: the launcher "
        "does not match the MPI library this program was built with (under Slurm, use srun "
        "--mpi=pmi2)";
    for (const std::string& l2 : xkit::lines(c.job.errText))
        if (l2.find(line) != std::string::npos) ++seen;
    EXPECT_EQ(seen, 3u) << c.job.errText;
}

}  // namespace
}  // namespace orrery
