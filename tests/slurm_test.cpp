// orrery_cluster under a real Slurm on this machine, as cluster sites run
// it: srun with the PMI plugin that matches the library, hydra inside an
// allocation, and srun with a plugin that does not match. The ranks are
// children of slurmstepd, not of the launcher: they are found by their
// windows, and what is left is looked for in the process table.
#include <gtest/gtest.h>
// clang-format off
#include "built.h"
#include "cluster_job.h"
#include "lineage.h"
#include "support.h"
// clang-format on

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "proc/process.h"
#include "proc/procfs.h"
#include "proc/tempdir.h"
#include "proc_drive.h"
#include "slurm.h"

namespace orrery {
namespace {

struct Way {
    const char* name;
    const char* mpi;  // the build it is for
    std::function<Launcher()> launcher;
};

void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

// srun with the plugin that the launchers' table says an MPI's ranks speak.
Launcher srunFor(const char* mpi) { return srunLauncher(launchers::family(mpi)->slurmPlugin); }

const Way kWays[] = {
    {"SrunPmi2", "mpich", [] { return srunFor("mpich"); }},
    {"SallocHydra", "mpich", [] { return sallocHydra(3); }},
    {"SrunPmix", "openmpi", [] { return srunFor("openmpi"); }},
};

// Three ranks started by `l` under the Slurm, all on one display.
::testing::AssertionResult openUnderSlurm(const SlurmCluster& slurm, const Launcher& l,
                                          ClusterJob* c) {
    Job job;
    job.ranks = 3;
    job.displays = Displays::Shared;
    job.ownPictures = true;
    job.launcher = &l;
    job.env = slurm.env();
    return c->open(job);
}

class UnderSlurm : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override {
        if (std::string(GetParam().mpi) != built::kMpi)
            GTEST_SKIP() << "for the " << GetParam().mpi << " build";
        slurm = std::make_unique<SlurmCluster>();
        if (!slurm->up()) ORRERY_SKIP(slurm->why());
        launcher = GetParam().launcher();
        ASSERT_TRUE(openUnderSlurm(*slurm, launcher, &c));
        for (const pid_t pid : c.pids()) {
            EXPECT_EQ(proc::commandName(pid), "orrery_cluster");
            EXPECT_NE(proc::parentOf(pid), c.job.pid()) << "a rank is the launcher's child";
        }
        everyone = c.pids();
        const std::vector<pid_t> f = c.forwarders();
        everyone.insert(everyone.end(), f.begin(), f.end());
        ASSERT_FALSE(f.empty()) << "no slurmstepd above the ranks";
    }

    // Declared first, so that it outlives the job: it cancels what a failed
    // test left, then stops its daemons.
    std::unique_ptr<SlurmCluster> slurm;
    Launcher launcher;
    ClusterJob c;
    std::vector<pid_t> everyone;  // the ranks and their slurmstepd
};

TEST_P(UnderSlurm, ThreeRanksOnlyRankZeroDrawsAndClosingEndsAtZero) {
    c.expectOnlyRankZeroDraws();
    const std::vector<size_t> n = c.counts();
    for (size_t r = 0; r < 3; ++r) EXPECT_GE(n[r], 2u) << "rank " << r << "'s lines";
    for (size_t r = 0; r < 3; ++r) c.closeRank(r);
    c.expectCleanEnd();
    EXPECT_TRUE(xkit::waitGone(everyone, kDeadline)) << "a process of the step is left";
    EXPECT_EQ(c.job.err().find("orrery_cluster:"), std::string::npos) << c.job.err();
}

TEST_P(UnderSlurm, ScancelEndsTheStepWithinTenSeconds) {
    // Rank 0, on top, turning (on one display the covered windows rest).
    xkit::button(c.rank(0).on, c.rank(0).win, 1, true);
    ASSERT_TRUE(proc::waitUntil([&] { return c.counts()[0] > 100; }, kDeadline));
    const std::string id = proc::environOf(c.rank(0).pid, "SLURM_JOB_ID");
    ASSERT_FALSE(id.empty());
    std::string out;
    ASSERT_TRUE(slurm->run({"/usr/bin/scancel", id}, &out));
    EXPECT_TRUE(c.job.wait(10)) << "the launcher still runs 10 s after scancel";
    EXPECT_TRUE(xkit::waitGone(everyone, 10)) << "a process of the step is left";
    EXPECT_EQ(c.cutLines(), "") << "a timing line was cut";
}

INSTANTIATE_TEST_SUITE_P(Ways, UnderSlurm, ::testing::ValuesIn(kWays),
                         [](const auto& i) { return std::string(i.param.name); });

// Three ranks of an MPICH build under the Slurm, started by one launcher:
// what each test below begins with. `step` holds the ranks and the
// slurmstepd above them.
class MpichJobUnderSlurm : public ::testing::Test {
protected:
    explicit MpichJobUnderSlurm(Launcher l) : launcher(std::move(l)) {}

    void SetUp() override {
        if (std::string(built::kMpi) != "mpich") GTEST_SKIP() << "for the mpich build";
        slurm = std::make_unique<SlurmCluster>();
        if (!slurm->up()) ORRERY_SKIP(slurm->why());
        ASSERT_TRUE(openUnderSlurm(*slurm, launcher, &c));
        step = c.pids();
        for (const pid_t p : c.forwarders()) step.push_back(p);
    }

    // Declared first, so that it outlives the job; started only for the
    // build it is for.
    std::unique_ptr<SlurmCluster> slurm;
    Launcher launcher;
    ClusterJob c;
    std::vector<pid_t> step;
};

class SrunInterrupt : public MpichJobUnderSlurm {
protected:
    SrunInterrupt() : MpichJobUnderSlurm(srunLauncher("pmi2")) {}
};

class SlurmTeardown : public MpichJobUnderSlurm {
protected:
    SlurmTeardown() : MpichJobUnderSlurm(sallocHydra(3)) {}
};

class SrunMismatch : public MpichJobUnderSlurm {
protected:
    SrunMismatch() : MpichJobUnderSlurm(srunLauncher("none")) {}
};

// srun's own rule: one Ctrl+C only reports the tasks' state; a second within
// a second ends the step.
TEST_F(SrunInterrupt, TheSecondCtrlCWithinASecondEndsTheStep) {
    xkit::button(c.rank(0).on, c.rank(0).win, 1, true);
    c.job.signal(SIGINT);
    ASSERT_TRUE(proc::waitUntil(
        [&] { return c.job.err().find("one more within 1 sec") != std::string::npos; }, kDeadline))
        << c.job.err();
    EXPECT_FALSE(c.job.exited()) << "one Ctrl+C ended the step";
    c.job.signal(SIGINT);
    EXPECT_TRUE(c.job.wait(kDeadline));
    EXPECT_TRUE(xkit::waitGone(step, kDeadline)) << "a process of the step is left";
    EXPECT_EQ(c.cutLines(), "") << "a timing line was cut";
}

// The harness's own teardown, as after a failed assertion: under Slurm the
// ranks and their helpers are not below the launcher, so stopping it does
// not reach them; closing the job ends them all the same.
TEST_F(SlurmTeardown, ClosingAJobWhoseLauncherWasStoppedEndsItsRanks) {
    c.job.stop();
    c.close();
    for (const pid_t p : step) EXPECT_FALSE(proc::alive(p)) << proc::commandName(p) << " " << p;
}

// srun without the PMI plugin that MPICH speaks: every process is a job of
// one, and each says so once on standard error.
TEST_F(SrunMismatch, EveryProcessSaysItIsAJobOfOne) {
    for (size_t r = 0; r < 3; ++r) c.closeRank(r);
    c.expectCleanEnd();
    size_t seen = 0;
    const std::string line =
        "orrery_cluster: MPI sees a job of 1 process, but the launcher started 3: the launcher "
        "does not match the MPI library this program was built with (under Slurm, use srun "
        "--mpi=pmi2)";
    for (const std::string& l : proc::lines(c.job.err()))
        if (l.find(line) != std::string::npos) ++seen;
    EXPECT_EQ(seen, 3u) << c.job.err();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// orrery_batch in a batch job over both nodes, as the docs give it: the
// script is the docs' own file, submitted as a user submits it, with the
// programs found on PATH (a module would put them there).
class BatchUnderSlurm : public ::testing::Test {
protected:
    void SetUp() override {
        slurm = std::make_unique<SlurmCluster>();
        if (!slurm->up()) ORRERY_SKIP(slurm->why());
        ASSERT_FALSE(dir.path().empty());
        const std::string cluster = viewerProgram(built::kCluster, dir.path());
        const std::string batch = built::kBatch;
        env = slurm->env();
        env.push_back("PATH=" + cluster.substr(0, cluster.rfind('/')) + ":" +
                      batch.substr(0, batch.rfind('/')) + ":" + std::getenv("PATH"));
    }

    // The MPI plugin of srun that the build's MPI speaks.
    static std::string plugin() { return launchers::family(built::kMpi)->slurmPlugin; }

    // Submits; the job's id, or "" with the reason in *err.
    std::string submit(const std::vector<std::string>& args, std::string* err) {
        std::vector<std::string> argv = {"/usr/bin/sbatch", "--chdir=" + dir.path(), "--nodes=2"};
        argv.insert(argv.end(), args.begin(), args.end());
        const xkit::Finished f = xkit::runToEnd(argv, env, 5 * kDeadline);
        *err = "sbatch: status " + std::to_string(f.exitCode()) + ": " + f.err;
        const std::string said = "Submitted batch job ";
        const size_t at = f.out.find(said);
        if (at == std::string::npos) return "";
        return f.out.substr(at + said.size(), f.out.find('\n', at) - at - said.size());
    }

    // Submits a job of 4 tasks over both nodes, each orrery_batch turning
    // orrery_cluster for 600 s, through srun with `options` as well, and
    // waits until every rank runs and has printed; its id in *id.
    // With `script` (a job script's text) that script instead, its output
    // in timing-ID.txt.
    ::testing::AssertionResult startTurning(const std::string& options, std::string* id,
                                            const std::string& script = "") {
        std::string err;
        if (script.empty()) {
            *id = submit({"--ntasks=4", "--output=" + dir.path() + "/out.txt",
                          "--wrap=srun " + options + " --mpi=" + plugin() +
                              " -l orrery_batch --seconds 600 -- orrery_cluster"},
                         &err);
        } else {
            std::ofstream(dir.path() + "/job.sh") << script;
            *id = submit({dir.path() + "/job.sh"}, &err);
        }
        if (id->empty()) return ::testing::AssertionFailure() << err;
        const std::string output =
            dir.path() + (script.empty() ? "/out.txt" : "/timing-" + *id + ".txt");
        const Launcher srun = srunLauncher(plugin());
        const bool turning = proc::waitUntil(
            [&] {
                RankOutput out(&srun);
                out.read(readFile(output));
                const std::vector<size_t> n = out.counts(4);
                return slurm->jobProcesses("orrery_cluster").size() == 4 &&
                       *std::min_element(n.begin(), n.end()) >= 4;
            },
            3 * kDeadline);
        if (turning) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << readFile(output) << slurm->logTails();
    }

    // Every wrapper (by its role), X server and rank of its jobs.
    std::vector<pid_t> everyone() const {
        std::vector<pid_t> all;
        for (const pid_t p : slurm->jobProcesses("orrery_batch")) {
            const proc::ProcInfo info = proc::readProc(p);
            if (isWrapper(info, proc::commandName(info.ppid), -1)) all.push_back(p);
        }
        for (const char* comm : {"Xvfb", "orrery_cluster"})
            for (const pid_t p : slurm->jobProcesses(comm)) all.push_back(p);
        return all;
    }

    std::unique_ptr<SlurmCluster> slurm;  // first: it outlives what its jobs started
    proc::TempDir dir{proc::markedPrefix("orrery-sbatch")};
    std::vector<std::string> env;
};

TEST_F(BatchUnderSlurm, TheDocsBatchScriptCompletesWithEveryRanksLines) {
    std::string script = readFile(built::kSlurmJob);
    const std::string pmi2 = "--mpi=pmi2";
    ASSERT_NE(script.find(pmi2), std::string::npos) << script;
    script.replace(script.find(pmi2), pmi2.size(), "--mpi=" + plugin());
    std::ofstream(dir.path() + "/job.sh") << script;
    std::string err;
    const std::string id = submit({"--wait", dir.path() + "/job.sh"}, &err);
    ASSERT_FALSE(id.empty()) << err;
    // Its standard error, for the messages: Open MPI's shared memory sees
    // the other node's ranks here, on the same host, and says so there.
    const std::string errors = readFile(dir.path() + "/errors-" + id + ".txt");
    std::string state;
    ASSERT_TRUE(slurm->run({"/usr/bin/scontrol", "show", "job", id}, &state));
    EXPECT_NE(state.find("JobState=COMPLETED"), std::string::npos)
        << state << errors << slurm->logTails();
    EXPECT_NE(state.find("ExitCode=0:0"), std::string::npos) << state;

    const std::string timing = dir.path() + "/timing-" + id + ".txt";
    const Launcher srun = srunLauncher(plugin());
    RankOutput out(&srun);
    out.read(readFile(timing));
    EXPECT_EQ(out.cut(), "");
    const std::vector<size_t> n = out.counts(4);
    for (size_t r = 0; r < 4; ++r) EXPECT_GE(n[r], 1000u) << "rank " << r << "'s lines";
    const xkit::Finished summary = xkit::runToEnd({built::kSummary, timing}, {}, kDeadline);
    EXPECT_EQ(summary.exitCode(), 0) << summary.err;
    EXPECT_NE(summary.out.find("rank 3 whole call"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("unreadable lines: 0\n"), std::string::npos) << summary.out;
    EXPECT_TRUE(xkit::waitGone(everyone(), kDeadline)) << "a wrapper, X server or rank is left";
}

TEST_F(BatchUnderSlurm, ScancelEndsTheStepAndEverythingItStartedWithinTenSeconds) {
    std::string id;
    ASSERT_TRUE(startTurning("", &id));
    const std::vector<pid_t> started = everyone();
    EXPECT_EQ(started.size(), 16u) << "4 wrappers, their 4 wardens, 4 X servers, 4 ranks";
    // Each wrapper's private folder, where its server's cookie is.
    std::vector<std::string> folders;
    for (const pid_t x : slurm->jobProcesses("Xvfb")) {
        const std::vector<std::string> args = proc::argumentsOf(x);
        const auto auth = std::find(args.begin(), args.end(), "-auth");
        if (auth != args.end() && auth + 1 != args.end())
            folders.push_back(std::filesystem::path(auth[1]).parent_path().string());
    }
    EXPECT_EQ(folders.size(), 4u);
    std::string out;
    ASSERT_TRUE(slurm->run({"/usr/bin/scancel", id}, &out));
    EXPECT_TRUE(xkit::waitGone(started, 10)) << "left 10 s after scancel: " << everyone().size();
    for (const std::string& f : folders) EXPECT_FALSE(std::filesystem::exists(f)) << f;
}

// A rank that crashes, in the documented job (whose step ends on a bad
// exit, srun -K, as MPI jobs are run), turning until it is ended: the
// step's other tasks are ended, and nothing of any task is left, in the
// job's temporary folder or anywhere.
TEST_F(BatchUnderSlurm, ARankThatCrashesEndsTheStepAndLeavesNothing) {
    proc::TempDir tmp{proc::markedPrefix("orrery-sbatch-tmp")};
    env.push_back("TMPDIR=" + tmp.path());
    std::string script = readFile(built::kSlurmJob);
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"--mpi=pmi2", "--mpi=" + plugin()}, {"--frames 500", "--seconds 600"}}) {
        ASSERT_NE(script.find(from), std::string::npos) << script;
        script.replace(script.find(from), from.size(), to);
    }
    std::string id;
    ASSERT_TRUE(startTurning("", &id, script));
    const std::vector<pid_t> started = everyone();
    EXPECT_FALSE(std::filesystem::is_empty(tmp.path())) << "the tasks' folders are not in TMPDIR";
    const std::vector<pid_t> ranks = slurm->jobProcesses("orrery_cluster");
    kill(ranks[1], SIGSEGV);
    EXPECT_TRUE(xkit::waitGone(started, 3 * kDeadline)) << "left: " << everyone().size();
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()))
        << "left: " << std::filesystem::directory_iterator(tmp.path())->path();
}

}  // namespace
}  // namespace orrery
