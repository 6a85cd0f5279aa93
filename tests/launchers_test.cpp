// The launchers' table: a row that runs another launcher inside it holds,
// whole, what that one's jobs show (their helpers, notices, variables and
// label form), so that nothing completes it by hand; and the rank and size
// variables are read by one rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "launcher.h"
#include "table.h"

namespace {

bool holds(const std::vector<std::string>& all, const std::vector<std::string>& some) {
    return std::all_of(some.begin(), some.end(), [&](const std::string& s) {
        return std::find(all.begin(), all.end(), s) != all.end();
    });
}

TEST(Launchers, ARowThatRunsAnotherInsideIsWhole) {
    size_t insides = 0;
    for (const launchers::Row& r : launchers::everyLauncher()) {
        if (r.inside.empty()) continue;
        SCOPED_TRACE(r.id + " around " + r.inside);
        ++insides;
        const launchers::Row* in = launchers::launcher(r.inside);
        ASSERT_NE(in, nullptr) << "no row " << r.inside;
        EXPECT_TRUE(in->inside.empty()) << "one level only";
        EXPECT_TRUE(holds(r.forwarders, in->forwarders));
        std::vector<std::string> marks, inMarks;
        for (const labels::Notice& n : r.notices) marks.emplace_back(n.mark);
        for (const labels::Notice& n : in->notices) inMarks.emplace_back(n.mark);
        EXPECT_TRUE(holds(marks, inMarks));
        EXPECT_TRUE(holds(r.rankVars, in->rankVars));
        EXPECT_TRUE(holds(r.sizeVars, in->sizeVars));
        EXPECT_TRUE(holds(r.badEnds, in->badEnds));
        EXPECT_EQ(r.form, in->form);
    }
    EXPECT_GE(insides, 1u) << "salloc runs hydra inside its allocation";
}

std::map<std::string, std::string> vars;

const char* lookup(const char* name) {
    const auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
}

TEST(Launchers, TheRankAndTheSizeAreTheFirstWholeNumberInTheRowsOrder) {
    struct Case {
        std::map<std::string, std::string> env;
        long rank, size;
    };
    const Case cases[] = {
        {{}, -1, -1},
        {{{"PMI_RANK", "0"}, {"PMI_SIZE", "4"}}, 0, 4},
        // Inside salloc, hydra's variables come before Slurm's own.
        {{{"SLURM_PROCID", "1"},
          {"PMI_RANK", "3"},
          {"SLURM_STEP_NUM_TASKS", "2"},
          {"PMI_SIZE", "8"}},
         3,
         8},
        {{{"OMPI_COMM_WORLD_RANK", "2"}, {"PMIX_RANK", "2"}, {"OMPI_COMM_WORLD_SIZE", "3"}}, 2, 3},
        {{{"PMI_RANK", ""},
          {"SLURM_PROCID", "5"},
          {"PMI_SIZE", "0"},
          {"SLURM_STEP_NUM_TASKS", "6"}},
         5,
         6},
        {{{"PMI_RANK", "-1"}, {"PMI_SIZE", "3x"}}, -1, -1},
        {{{"PMI_RANK", "99999999999999999999"}}, -1, -1},
    };
    for (const Case& c : cases) {
        vars = c.env;
        EXPECT_EQ(launchers::taskRank(lookup), c.rank) << c.env.size() << " variables";
        EXPECT_EQ(launchers::jobSize(lookup), c.size) << c.env.size() << " variables";
    }
}

}  // namespace

// A script's launcher is the row its --version names, by the first row in
// the table's order; one that names none is taken for MPICH's hydra, as a
// vendor's launcher of MPICH's kin is.
TEST(Launchers, ALauncherIsTheRowItsVersionNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"HYDRA build details:\n    Version:   4.0.2\n", "hydra"},
        {"mpirun (Open MPI) 4.1.4\n", "mpirun"},
        {"mpirun.openmpi (OpenRTE) 4.1.4\n", "mpirun"},
        {"mpirun (Open MPI) 5.0.7\n", "mpirun"},
        {"slurm 22.05.8\n", "srun"},
        {"Intel(R) MPI Library for Linux* OS, Version 2021.10\n", "hydra"},
        {"acme-run 3.1\n", "hydra"},
        {"", "hydra"},
    };
    for (const auto& [version, id] : cases) {
        EXPECT_EQ(launchers::launcherSaying(version).id, id) << version;
    }
}

// Every row says what the harness needs to run it: the program it looks
// for, and whose ranks it starts.
TEST(Launchers, EveryRowNamesItsProgramAndItsMpi) {
    for (const launchers::Row& r : launchers::everyLauncher()) {
        SCOPED_TRACE(r.id);
        EXPECT_FALSE(r.program.empty());
        EXPECT_FALSE(r.badEnds.empty()) << "a clean end could not be told from a bad one";
        EXPECT_TRUE(r.mpi.empty() || launchers::family(r.mpi) != nullptr) << r.mpi;
        EXPECT_TRUE(r.mpi.empty() || !r.says.empty() || r.allocation)
            << "a script cannot tell it apart";
    }
}

// Every family names itself, the srun plugin its ranks speak and the plain
// name of its launcher, for the launch check's hint; and its own launcher
// is a row that starts its ranks, with no allocation of its own.
TEST(Launchers, EveryFamilyIsWholeAndItsLauncherARowForIt) {
    const std::pair<const char*, const char*> own[] = {{"mpich", "hydra"}, {"openmpi", "mpirun"}};
    for (const auto& [family, id] : own) {
        SCOPED_TRACE(family);
        const launchers::Family* f = launchers::family(family);
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(f->name.empty());
        EXPECT_FALSE(f->plainLauncher.empty());
        EXPECT_FALSE(f->slurmPlugin.empty());
        const launchers::Row* r = launchers::launcherOf(family);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->id, id);
    }
    EXPECT_EQ(launchers::everyFamily().size(), std::size(own)) << "a family without a case here";
    for (const launchers::Family& f : launchers::everyFamily()) {
        SCOPED_TRACE(f.id);
        const launchers::Row* r = launchers::launcher(f.launcher);
        ASSERT_NE(r, nullptr) << "no row " << f.launcher;
        EXPECT_EQ(r->mpi, f.id);
        EXPECT_FALSE(r->allocation);
    }
    EXPECT_EQ(launchers::family("unknown"), nullptr);
    EXPECT_EQ(launchers::launcherOf("unknown"), nullptr);
}
