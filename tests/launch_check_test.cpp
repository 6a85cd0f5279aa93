// The launch check: which size the launcher's environment gives, and the
// one line when MPI sees less than that.
#include "launch_check.h"
#include "table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// The environment the fake lookup reads. It sits at namespace scope because lookup gets nothing
// but a name and so has no other way to reach a case's variables.
std::map<std::string, std::string> vars;

// An absent variable gives nullptr and an empty one gives "", so the cases can tell the two apart.
// The pointer is into the string held by vars and lasts only until that entry is changed or
// removed.
const char* lookup(const char* name) {
    const auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
}

struct SizeCase {
    const char* what;
    std::map<std::string, std::string> env;
    // 0 when no variable gives a usable size.
    int size;
};

TEST(LaunchCheck, ReadsTheJobSizeInItsOrderAndNeverTheAllocation) {
    const SizeCase cases[] = {
        {"nothing", {}, 0},
        {"hydra", {{"PMI_SIZE", "4"}}, 4},
        {"open mpi", {{"OMPI_COMM_WORLD_SIZE", "3"}}, 3},
        {"a slurm step", {{"SLURM_STEP_NUM_TASKS", "3"}}, 3},
        {"PMI first", {{"PMI_SIZE", "2"}, {"OMPI_COMM_WORLD_SIZE", "5"}}, 2},
        {"open mpi before slurm",
         {{"OMPI_COMM_WORLD_SIZE", "2"}, {"SLURM_STEP_NUM_TASKS", "6"}},
         2},
        // mpiexec -n 1 inside salloc -n 3: a correct job of one.
        {"hydra in an allocation",
         {{"PMI_SIZE", "1"},
          {"SLURM_NTASKS", "3"},
          {"SLURM_NPROCS", "3"},
          {"SLURM_STEP_NUM_TASKS", "1"}},
         1},
        {"the allocation alone", {{"SLURM_NTASKS", "3"}, {"SLURM_NPROCS", "3"}}, 0},
        {"not a number", {{"PMI_SIZE", "three"}}, 0},
        {"trailing junk", {{"PMI_SIZE", "3x"}}, 0},
        {"zero", {{"PMI_SIZE", "0"}}, 0},
        {"negative", {{"PMI_SIZE", "-3"}}, 0},
        {"empty", {{"PMI_SIZE", ""}}, 0},
        // The launchers' one rule: a variable that says nothing is passed
        // over, as orrery_batch passes it over.
        {"an empty one, then the next", {{"PMI_SIZE", ""}, {"OMPI_COMM_WORLD_SIZE", "3"}}, 3},
        {"zero, then the next", {{"PMI_SIZE", "0"}, {"SLURM_STEP_NUM_TASKS", "2"}}, 2},
        {"too big", {{"PMI_SIZE", "99999999999999999999"}}, 0},
    };
    for (const SizeCase& c : cases) {
        // Replaces the whole map, so no variable of the case before is left to be read in this
        // one.
        vars = c.env;
        EXPECT_EQ(launchedJobSize(lookup), c.size) << c.what;
    }
}

// What reportMismatch writes, captured.
std::string report(int world, int launched, bool* wrote) {
    // An unnamed temporary file, which is gone once it is closed.
    std::FILE* f = std::tmpfile();
    *wrote = reportMismatch(world, launched, "use MPICH's mpiexec", f);
    // The same stream was just written: it has to be repositioned before it may be read, and the
    // reading has to start at the first byte.
    std::rewind(f);
    std::string text;
    // ch is an int so that EOF stays distinct from every byte value.
    for (int ch = std::fgetc(f); ch != EOF; ch = std::fgetc(f)) text += static_cast<char>(ch);
    std::fclose(f);
    return text;
}

TEST(LaunchCheck, OneLineOnlyWhenMpiSeesOneAndTheLauncherMore) {
    struct Case {
        int world, launched;
        bool line;
    };
    // A line is due only for a world of exactly 1 and a launched size above 1: 2 of 5 differ too,
    // yet stay silent, and a launched size of 0 gives nothing to compare with.
    const Case cases[] = {{1, 3, true},  {1, 2, true},  {1, 1, false}, {1, 0, false},
                          {3, 3, false}, {3, 0, false}, {2, 5, false}};
    for (const Case& c : cases) {
        bool wrote = false;
        const std::string text = report(c.world, c.launched, &wrote);
        EXPECT_EQ(wrote, c.line) << c.world << " of " << c.launched;
        if (!c.line) {
            EXPECT_EQ(text, "");
            continue;
        }
        // The first newline is also the last character, so there is exactly one. Empty text would
        // pass here too, as size() - 1 wraps round to npos; the searches below are what rule it
        // out.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "one whole line: " << text;
        EXPECT_NE(text.find("job of 1 process"), std::string::npos) << text;
        EXPECT_NE(text.find("started " + std::to_string(c.launched)), std::string::npos) << text;
        EXPECT_NE(text.find("does not match the MPI library"), std::string::npos) << text;
        EXPECT_NE(text.find("(use MPICH's mpiexec)\n"), std::string::npos) << text;
    }
}

TEST(LaunchCheck, TheHintNamesTheLauncherOfTheMpiItWasBuiltWith) {
    struct Case {
        const char* family;
        const char* launcher;
        bool underSlurm;
        const char* hint;
    };
    // Under Slurm the expected hint depends on the family alone and leaves the launcher's name
    // out. Elsewhere the name is used as given, and an empty one with openmpi becomes mpirun.
    const Case cases[] = {
        {"mpich", "mpiexec", true, "under Slurm, use srun --mpi=pmi2"},
        {"openmpi", "mpirun", true, "under Slurm, use srun --mpi=pmix"},
        {"mpich", "mpiexec", false, "use MPICH's mpiexec"},
        {"openmpi", "mpirun", false, "use Open MPI's mpirun"},
        // Debian's own names, which stay with their MPI whatever the
        // plain mpiexec points at.
        {"mpich", "mpiexec.mpich", false, "use MPICH's mpiexec.mpich"},
        {"openmpi", "mpirun.openmpi", false, "use Open MPI's mpirun.openmpi"},
        {"openmpi", "", false, "use Open MPI's mpirun"},
        // A library whose family configuring could not tell.
        {"unknown", "mpiexec", true, "under Slurm, use srun with the PMI plugin of that MPI"},
        {"unknown", "mpiexec", false, "use that MPI's mpiexec"},
    };
    for (const Case& c : cases) {
        char hint[256];
        launcherHint(c.family, c.launcher, c.underSlurm, hint, sizeof hint);
        // Compares the characters; EXPECT_EQ would compare the two addresses.
        EXPECT_STREQ(hint, c.hint) << c.family << " " << c.launcher << " " << c.underSlurm;
    }
    // "use MPICH" is 9 characters, so with the terminating null it fills the 10 bytes exactly.
    char small[10];
    launcherHint("mpich", "mpiexec.mpich", false, small, sizeof small);
    EXPECT_STREQ(small, "use MPICH") << "cut to fit, and ended";
}

// Every family of the launchers' table gets its hint, whether the build
// named its launcher or not: a new family is a row, and this follows.
TEST(LaunchCheck, EveryFamilyRowHasItsHint) {
    for (const launchers::Family& f : launchers::everyFamily()) {
        SCOPED_TRACE(f.id);
        char hint[256];
        launcherHint(f.id.c_str(), "", true, hint, sizeof hint);
        EXPECT_EQ(std::string(hint), "under Slurm, use srun --mpi=" + f.slurmPlugin);
        launcherHint(f.id.c_str(), "", false, hint, sizeof hint);
        EXPECT_EQ(std::string(hint), "use " + f.name + "'s " + f.plainLauncher);
        launcherHint(f.id.c_str(), "mylauncher", false, hint, sizeof hint);
        EXPECT_EQ(std::string(hint), "use " + f.name + "'s mylauncher");
    }
}

}  // namespace
