// orrery_batch's parts that need no X server: its options, the rank it
// reads from a launcher's environment, the relay of the program's lines,
// and the key file of its private server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cookie.h"
#include "options.h"
#include "relay.h"
#include "task.h"
#include "xkit.h"

namespace {

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    const char* why;  // part of the reason, for a refusal
};

TEST(BatchOptions, ReadsItsOwnUpToTheProgramAndRefusesBadUsage) {
    const OptionCase cases[] = {
        {"frames", {"--frames", "500", "--", "orrery_cluster"}, true, ""},
        {"seconds and both",
         {"--seconds", "2.5", "--frames", "9", "--", "p", "-display", ":3"},
         true,
         ""},
        {"nothing to end the run", {"--", "orrery_single"}, false, "--seconds S, --frames N"},
        {"no program", {"--frames", "5", "--"}, false, "no program"},
        {"no separator",
         {"--frames", "5", "orrery_single"},
         false,
         "unknown option 'orrery_single'"},
        {"missing value", {"--frames"}, false, "--frames needs a value"},
        {"zero frames", {"--frames", "0", "--", "p"}, false, "positive whole number"},
        {"negative seconds", {"--seconds", "-1", "--", "p"}, false, "positive number"},
        {"not a number", {"--seconds", "3s", "--", "p"}, false, "not '3s'"},
        {"unknown option", {"--fast", "--", "p"}, false, "unknown option '--fast'"},
        {"server options with a given display",
         {"--use-display", "--server-arg", "-ac", "--frames", "1", "--", "p"},
         false,
         "--use-display"},
    };
    for (const OptionCase& c : cases) {
        batch::Options o;
        std::string why;
        EXPECT_EQ(batch::parseOptions(c.args, &o, &why), c.ok) << c.name << ": " << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
    batch::Options o;
    std::string why;
    ASSERT_TRUE(batch::parseOptions(
        {"--seconds", "2.5", "--rank0-only", "--shot", "out", "--window-timeout", "7",
         "--server-arg", "-dpi", "--server-arg", "96", "--", "prog", "--frames", "3"},
        &o, &why))
        << why;
    EXPECT_DOUBLE_EQ(o.seconds, 2.5);
    EXPECT_EQ(o.frames, -1);
    EXPECT_TRUE(o.rankZeroOnly);
    EXPECT_FALSE(o.useDisplay);
    EXPECT_EQ(o.shotDir, "out");
    EXPECT_DOUBLE_EQ(o.windowTimeout, 7);
    EXPECT_EQ(o.serverArgs, (std::vector<std::string>{"-dpi", "96"}));
    // After "--" everything is the program's, its own "--frames" included.
    EXPECT_EQ(o.program, (std::vector<std::string>{"prog", "--frames", "3"}));
}

std::map<std::string, std::string> environment;
const char* lookup(const char* name) {
    const auto at = environment.find(name);
    return at == environment.end() ? nullptr : at->second.c_str();
}

TEST(BatchTask, TheRankComesFromTheFirstLauncherVariableThatHoldsOne) {
    const struct {
        std::map<std::string, std::string> env;
        long rank;
    } cases[] = {
        {{}, -1},  // a process on its own
        {{{"PMI_RANK", "3"}}, 3},
        {{{"OMPI_COMM_WORLD_RANK", "0"}}, 0},
        {{{"PMIX_RANK", "12"}}, 12},
        {{{"SLURM_PROCID", "7"}}, 7},
        // srun's PMI-2 sets both; they agree, and PMI_RANK is read first.
        {{{"SLURM_PROCID", "5"}, {"PMI_RANK", "1"}}, 1},
        {{{"PMI_RANK", ""}, {"SLURM_PROCID", "2"}}, 2},
        {{{"PMI_RANK", "x1"}}, -1},
    };
    for (const auto& c : cases) {
        environment = c.env;
        EXPECT_EQ(batch::taskRank(lookup), c.rank) << c.env.size() << " variables";
    }
    EXPECT_EQ(batch::linesPerRedraw("/usr/bin/orrery_cluster"), 2);
    EXPECT_EQ(batch::linesPerRedraw("orrery_cluster"), 2);
    EXPECT_EQ(batch::linesPerRedraw("orrery_single"), 1);
    EXPECT_EQ(batch::shotPath("out", 2), "out/rank-2.png");
    EXPECT_EQ(batch::shotPath("out/", -1), "out/orrery.png");
}

// What a relay writes into a pipe, read back.
class RelayToPipe : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0); }
    void TearDown() override {
        close(fds[0]);
        close(fds[1]);
    }
    // What is in the pipe now: the relay wrote it before it returned.
    std::string written() {
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }
    int fds[2] = {-1, -1};
};

TEST_F(RelayToPipe, PassesWholeLinesOnlyAndCountsTimingLines) {
    batch::LineRelay relay(fds[1]);
    relay.take("Time Taken: 0.00");
    EXPECT_EQ(written(), "") << "half a line went out";
    relay.take("1000\nTime Taken: 0.002000\nsome");
    EXPECT_EQ(written(), "Time Taken: 0.001000\nTime Taken: 0.002000\n");
    EXPECT_EQ(relay.timingLines(), 2);
    relay.take("thing else\nTime Taken");
    EXPECT_EQ(written(), "something else\n");
    EXPECT_EQ(relay.timingLines(), 2) << "a line that is not a timing line was counted";
    relay.finish();
    EXPECT_EQ(written(), "Time Taken") << "what was left at the end was lost";
}

TEST(BatchCookie, OneWildEntryWithASixteenByteCookieReadableByItsOwnerAlone) {
    xkit::TempDir dir{"orrery-cookie"};
    ASSERT_FALSE(dir.path().empty());
    const std::string a = dir.path() + "/a", b = dir.path() + "/b";
    std::string why;
    ASSERT_TRUE(batch::writeCookieFile(a, &why)) << why;
    ASSERT_TRUE(batch::writeCookieFile(b, &why)) << why;
    EXPECT_FALSE(batch::writeCookieFile(a, &why)) << "an existing file was overwritten";
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string entry = bytes(a);
    const std::string head =
        std::string("\xff\xff\0\0\0\0\0\x12", 8) + "MIT-MAGIC-COOKIE-1" + std::string("\0\x10", 2);
    ASSERT_EQ(entry.size(), head.size() + 16);
    EXPECT_EQ(entry.substr(0, head.size()), head);
    EXPECT_NE(entry, bytes(b)) << "two servers got the same cookie";
    struct stat st {};
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
