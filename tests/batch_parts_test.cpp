// orrery_batch's parts that need no X server: its options, the rank and
// the job's size it reads from a launcher's environment, the relay of the
// program's lines, the key file of its private server, and the sweep of
// what tasks killed outright left.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cookie.h"
#include "leftovers.h"
#include "options.h"
#include "proc/tempdir.h"
#include "proc_drive.h"
#include "relay.h"
#include "task.h"
#include "xkit.h"
#include "xkit_drive.h"

namespace {

// What a parse gave: its status, and what it wrote on each stream.
struct Parsed {
    int status = 0;
    std::string out, err;
    batch::Options o;
};

// Runs the parser on memory streams in place of the real ones, so that a test can check which
// stream each text went to.
Parsed parse(const std::vector<std::string>& args) {
    Parsed p;
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    p.status = batch::parseOptions(args, "9.8.7", &p.o, out, err);
    // The text and size of open_memstream are up to date only after a flush or a close, so both
    // streams are closed before they are read. The buffers then belong to the caller, hence the
    // two frees.
    std::fclose(out);
    std::fclose(err);
    p.out.assign(outText, outSize);
    p.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return p;
}

// The table checks status and messages case by case; the two parses after it check the values
// stored and the defaults.
TEST(BatchOptions, ReadsItsOwnUpToTheProgramAndRefusesBadUsage) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;       // -1 to go on
        const char* out;  // part of what it printed on standard output
        const char* err;  // part of the reason, for a refusal
    } cases[] = {
        {"frames", {"--frames", "500", "--", "orrery_cluster"}, -1, "", ""},
        {"seconds and both",
         {"--seconds", "2.5", "--frames", "9", "--", "p", "-display", ":3"},
         -1,
         "",
         ""},
        {"name=value", {"--frames=5", "--seconds=0.5", "--shot=--odd", "--", "p"}, -1, "", ""},
        {"help", {"--help", "--no-such"}, 0, "--close-timeout S", ""},
        {"version", {"--version"}, 0, "orrery_batch 9.8.7\n", ""},
        {"nothing to end the run", {"--", "orrery_single"}, 2, "", "--seconds S, --frames N"},
        {"no program", {"--frames", "5", "--"}, 2, "", "no program"},
        {"no separator",
         {"--frames", "5", "orrery_single"},
         2,
         "",
         "put '--' before the program: orrery_batch [OPTIONS] -- orrery_single"},
        {"missing value", {"--frames"}, 2, "", "--frames needs a value"},
        {"an option for a value", {"--shot", "--", "orrery_single"}, 2, "", "--shot needs a value"},
        {"zero frames", {"--frames", "0", "--", "p"}, 2, "", "from 1 to 4611686018427387903"},
        {"frames past doubling",
         {"--frames", "4611686018427387904", "--", "p"},
         2,
         "",
         "not '4611686018427387904'"},
        {"frames past a long",
         {"--frames", "9223372036854775808", "--", "p"},
         2,
         "",
         "not '9223372036854775808'"},
        {"frames with a space", {"--frames", " 5", "--", "p"}, 2, "", "not ' 5'"},
        {"frames with a sign", {"--frames", "+5", "--", "p"}, 2, "", "not '+5'"},
        {"negative seconds", {"--seconds", "-1", "--", "p"}, 2, "", "not '-1'"},
        {"hex seconds", {"--seconds", "0x10", "--", "p"}, 2, "", "not '0x10'"},
        {"exponent seconds", {"--seconds", "1e3", "--", "p"}, 2, "", "not '1e3'"},
        {"zero seconds", {"--seconds", "0.0", "--", "p"}, 2, "", "not '0.0'"},
        {"a bare point", {"--stall-timeout", "5.", "--", "p"}, 2, "", "not '5.'"},
        {"not a number", {"--close-timeout=3s", "--", "p"}, 2, "", "not '3s'"},
        {"a flag with a value", {"--rank0-only=1", "--", "p"}, 2, "", "unknown option"},
        {"unknown option", {"--fast", "--", "p"}, 2, "", "unknown option '--fast'"},
        {"server options with a given display",
         {"--use-display", "--server-arg", "-ac", "--frames", "1", "--", "p"},
         2,
         "",
         "--use-display"},
    };
    // Searching for "" succeeds in any text, so a case with an empty `out` or `err` proves nothing
    // by find alone; the tests on status below fill that gap.
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.status, c.status) << c.name << ": " << p.err;
        EXPECT_NE(p.out.find(c.out), std::string::npos) << c.name << ": " << p.out;
        EXPECT_NE(p.err.find(c.err), std::string::npos) << c.name << ": " << p.err;
        // A refusal names the program first and shows the usage on a line of its own; going on,
        // --help and --version must leave the error stream empty.
        if (c.status == 2) {
            EXPECT_EQ(p.err.rfind("orrery_batch: ", 0), 0u) << c.name << ": " << p.err;
            EXPECT_NE(p.err.find("\nusage: orrery_batch "), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(p.err, "") << c.name;
        }
        // Only --help and --version, status 0, may print on standard output.
        if (c.status != 0) {
            EXPECT_EQ(p.out, "") << c.name;
        }
    }
    // Mixes "--name VALUE" with "--name=VALUE" and repeats --server-arg, whose values must add up
    // in order. The frame count is the largest accepted: doubled it is 9223372036854775806, which
    // still fits a 64-bit long, while one more would not.
    const Parsed p =
        parse({"--seconds", "2.5", "--rank0-only", "--shot", "out", "--window-timeout=7",
               "--stall-timeout", "3", "--close-timeout", "4.5", "--server-arg", "-dpi",
               "--server-arg=96", "--frames=4611686018427387903", "--", "prog", "--frames", "3"});
    // Fatal, since after a refusal the fields below would say nothing.
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_DOUBLE_EQ(p.o.seconds, 2.5);
    EXPECT_EQ(p.o.frames, 4611686018427387903L);
    EXPECT_TRUE(p.o.rankZeroOnly);
    EXPECT_FALSE(p.o.useDisplay);
    EXPECT_EQ(p.o.shotDir, "out");
    EXPECT_DOUBLE_EQ(p.o.windowTimeout, 7);
    EXPECT_DOUBLE_EQ(p.o.stallTimeout, 3);
    EXPECT_DOUBLE_EQ(p.o.closeTimeout, 4.5);
    EXPECT_EQ(p.o.serverArgs, (std::vector<std::string>{"-dpi", "96"}));
    // After "--" everything is the program's, its own "--frames" included.
    EXPECT_EQ(p.o.program, (std::vector<std::string>{"prog", "--frames", "3"}));
    // The defaults that the manual page and --help name.
    const Parsed d = parse({"--frames", "1", "--", "p"});
    // Only --frames was given, so these three can come from nowhere but the defaults.
    EXPECT_DOUBLE_EQ(d.o.windowTimeout, 120);
    EXPECT_DOUBLE_EQ(d.o.stallTimeout, 60);
    EXPECT_DOUBLE_EQ(d.o.closeTimeout, 10);
}

// Stands in for the process's environment, so that a launcher that runs the tests cannot change
// their results. Each case replaces it whole.
std::map<std::string, std::string> environment;
// Answers as getenv does, with nullptr for a name that is not set. The pointer is into the map, so
// it is good only until the next case assigns `environment`.
const char* lookup(const char* name) {
    const auto at = environment.find(name);
    return at == environment.end() ? nullptr : at->second.c_str();
}

// Covers what is read from the launcher, then two helpers that depend on the program's name and on
// the rank. An empty variable is passed over for the next one, and one that holds no number gives
// no rank, -1.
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
    // The number of tasks is never below 1: no variable and "0" both give 1. Text that is no
    // number is passed over, so "two" gives way to the 2 of the next variable.
    const struct {
        std::map<std::string, std::string> env;
        long tasks;
    } sizes[] = {
        {{}, 1},
        {{{"PMI_SIZE", "4"}}, 4},
        {{{"OMPI_COMM_WORLD_SIZE", "3"}}, 3},
        {{{"SLURM_STEP_NUM_TASKS", "8"}}, 8},
        {{{"PMI_SIZE", "0"}}, 1},
        {{{"PMI_SIZE", "two"}, {"SLURM_STEP_NUM_TASKS", "2"}}, 2},
    };
    for (const auto& c : sizes) {
        environment = c.env;
        EXPECT_EQ(batch::taskCount(lookup), c.tasks) << c.env.size() << " variables";
    }
    // Only the last part of the path counts, and it must be orrery_cluster alone or followed by a
    // point. So "orrery_cluster.openmpi" writes two lines a redraw, but "orrery_clusters", or a
    // folder of that name, does not make it two.
    const std::pair<const char*, int> programs[] = {
        {"/usr/bin/orrery_cluster", 2},
        {"orrery_cluster", 2},
        {"/usr/bin/orrery_cluster.openmpi", 2},
        {"orrery_cluster.", 2},
        {"orrery_single", 1},
        {"orrery_clusters", 1},
        {"/opt/orrery_cluster/orrery_single", 1},
    };
    for (const auto& [program, lines] : programs)
        EXPECT_EQ(batch::linesPerRedraw(program), lines) << program;
    // A rank goes into the file's name; -1, a process on its own, gives a plain name. A slash at
    // the folder's end is not doubled.
    EXPECT_EQ(batch::shotPath("out", 2), "out/rank-2.png");
    EXPECT_EQ(batch::shotPath("out/", -1), "out/orrery.png");
}

// What a relay writes into a pipe, read back.
class RelayToPipe : public ::testing::Test {
protected:
    // The write end stays open in this same process, so a blocking read of an empty pipe would
    // wait for ever. With O_NONBLOCK it fails at once instead.
    void SetUp() override { ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0); }
    void TearDown() override {
        close(fds[0]);
        close(fds[1]);
    }
    // What is in the pipe now: the relay wrote it before it returned.
    std::string written() {
        std::string got;
        char buf[4096];
        // Ends on the -1 of an empty pipe as well as on 0. What is read is gone from the pipe, so
        // each call gives only what was relayed since the last one.
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }
    // -1 until SetUp succeeds, so that TearDown, which GoogleTest runs even after a failed SetUp,
    // closes no descriptor of someone else's.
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
    EXPECT_TRUE(relay.atLineStart());
    relay.finish(1);
    EXPECT_EQ(written(), "Time Taken") << "what was left at the end was lost";
    EXPECT_FALSE(relay.atLineStart()) << "a message would be glued to the program's last line";
}

// A line with no end in sight is passed on in pieces as it comes: no more
// than the bound is ever held back, and its rest is no timing line.
TEST_F(RelayToPipe, PassesALongLineOnInPiecesAndHoldsNoMoreThanTheBound) {
    batch::LineRelay relay(fds[1]);
    const std::string chunk(1000, 'x');
    size_t given = 0, out = 0;
    for (int i = 0; i < 50; ++i) {
        relay.take(chunk);
        given += chunk.size();
        out += written().size();
        EXPECT_LT(given - out, batch::kLongestHeld) << "after " << given << " bytes";
    }
    EXPECT_GT(out, 0u);
    relay.take("Time Taken: 0.001000\nTime Taken: 0.002000\n");
    EXPECT_EQ(relay.timingLines(), 1) << "the end of a long line was counted as a timing line";
    const std::string rest = written();
    EXPECT_EQ(rest.substr(rest.size() - 21), "Time Taken: 0.002000\n");
    EXPECT_EQ(out + rest.size(), given + 42) << "bytes were lost or added";
    // What a newline ends is held no longer than its line.
    relay.take(std::string(5000, 'y') + "\nTime Taken: 0.003000\n");
    EXPECT_EQ(relay.timingLines(), 2);
    EXPECT_EQ(written().size(), 5000u + 1 + 21);
}

// A reader that stops reading never holds the relay: what it does not take
// is queued up to the bound, which then says to take no more, and what it
// has not taken when the run is over is counted, every line once, and said.
TEST_F(RelayToPipe, AReaderThatStopsReadingHoldsNothingAndWhatItLeftIsCounted) {
    batch::LineRelay relay(fds[1]);
    const std::string line = "Time Taken: 0.001000\n";
    long given = 0;
    while (!relay.full() && given < 1000000) {
        relay.take(line);
        ++given;
    }
    EXPECT_TRUE(relay.full()) << "the queue grew without bound";
    EXPECT_EQ(relay.timingLines(), given);
    relay.finish(1);
    EXPECT_EQ(relay.failure(), "its reader did not take it within 1 s");
    const std::string taken = written();
    const long lines = static_cast<long>(std::count(taken.begin(), taken.end(), '\n'));
    EXPECT_GT(lines, 0);
    EXPECT_EQ(lines + relay.linesLost(), given) << "lines lost or counted twice";
    // Nothing more goes to a reader that was given up on.
    relay.take(line);
    EXPECT_EQ(written(), "");
}

TEST(BatchCookie, OneWildEntryWithASixteenByteCookieReadableByItsOwnerAlone) {
    proc::TempDir dir{proc::markedPrefix("orrery-cookie")};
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

// The kit's reader finds a cookie after entries of other kinds, and none in
// a file cut short: the layout above, read back.
TEST(BatchCookie, TheReaderTakesTheFirstMagicCookieOfAWholeFile) {
    // Builds one entry by hand: two leading bytes, then four fields, each after its length in two
    // bytes, high byte first. An 18-byte kind is preceded by 0 and 18.
    auto entry = [](const std::string& kind, const std::string& cookie) {
        auto field = [](const std::string& f) {
            return std::string{static_cast<char>(f.size() >> 8), static_cast<char>(f.size())} + f;
        };
        return std::string("\x01\x00", 2) + field("host") + field("12") + field(kind) +
               field(cookie);
    };
    const std::string magic = entry("MIT-MAGIC-COOKIE-1", "0123456789abcdef");
    // An entry of another kind is stepped over, not returned. With its last byte missing, the
    // magic entry gives nothing, not a shorter cookie.
    const std::pair<std::string, std::string> cases[] = {
        {magic, "0123456789abcdef"},
        {entry("XDM-AUTHORIZATION-1", "other") + magic, "0123456789abcdef"},
        {entry("XDM-AUTHORIZATION-1", "other"), ""},
        {magic.substr(0, magic.size() - 1), ""},
        {"", ""},
    };
    for (const auto& [bytes, cookie] : cases)
        EXPECT_EQ(xkit::cookieIn(bytes), cookie) << bytes.size() << " bytes";
    // Reads back an entry made by the kit's own writer, so the two must agree on the layout.
    EXPECT_EQ(xkit::cookieIn(xkit::wildCookieEntry("abc")), "abc");
}

// A socket file that nothing listens on, as a server killed outright
// leaves it, at a display number that no server of the kit's takes and no
// file has yet. Suites run beside each other, each with this test: a
// number another holds is passed over, never taken, and the file goes at
// the end only while it is still this one (by its inode), not one that
// another made at that number since.
class StaleSocket {
public:
    StaleSocket() {
        mkdir(xkit::kSocketFolder, 01777);
        const int first = 1000 + static_cast<int>((getpid() * 7L) % 30000);
        for (int n = first; n < first + 1000 && number < 0; ++n) {
            const std::string p = xkit::socketPath(":" + std::to_string(n));
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strcpy(addr.sun_path, p.c_str());
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // bind makes the file, and fails where there is one.
            struct stat st {};
            if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                lstat(p.c_str(), &st) == 0) {
                number = n;
                path = p;
                inode_ = st.st_ino;
            }
            close(fd);
        }
    }
    StaleSocket(const StaleSocket&) = delete;
    StaleSocket& operator=(const StaleSocket&) = delete;
    ~StaleSocket() {
        struct stat st {};
        if (number >= 0 && lstat(path.c_str(), &st) == 0 && st.st_ino == inode_)
            unlink(path.c_str());
    }
    std::string display() const { return ":" + std::to_string(number); }

    int number = -1;  // -1 when none was free
    std::string path;

private:
    ino_t inode_ = 0;
};

TEST(BatchLeftovers, TheNextRunRemovesTheFoldersAndSocketsOfTasksThatHaveGone) {
    proc::TempDir base{proc::markedPrefix("orrery-sweep")};
    ASSERT_FALSE(base.path().empty());
    auto folder = [&](const std::string& name) {
        const std::string f = base.path() + "/" + name;
        EXPECT_EQ(mkdir(f.c_str(), 0700), 0) << f;
        std::ofstream(f + "/Xauthority") << "cookie";
        return f;
    };
    const std::string prefix = std::string(batch::kFolderPrefix) + "-";
    const StaleSocket liveSocket, goneSocket;
    ASSERT_GE(liveSocket.number, 0) << "no free display number";
    ASSERT_GE(goneSocket.number, 0) << "no free display number";
    // Each writing a screenshot, whose temporary file the note names.
    auto shotTemporary = [&](const std::string& name) {
        const std::string t = base.path() + "/.orrery.png." + name;
        std::ofstream(t) << "half a picture";
        return t;
    };
    // Owned by this process, which runs: kept.
    const std::string live = folder(prefix + "live");
    batch::OwnerNote running = batch::thisProcess(liveSocket.display());
    running.temporary = shotTemporary("live00");
    ASSERT_TRUE(batch::writeOwner(live, running));
    // Owned by a process of this pid that started at another time, one
    // that has gone: removed, with its server's socket and its shot's
    // temporary file.
    batch::OwnerNote dead = batch::thisProcess(goneSocket.display());
    dead.start = 1;
    dead.temporary = shotTemporary("gone00");
    const std::string gone = folder(prefix + "gone");
    ASSERT_TRUE(batch::writeOwner(gone, dead));
    dead.temporary.clear();
    // The same dead pid, where it means another process: another host's,
    // another boot's, another PID namespace's, another user's. Kept; and
    // a note that names none of them, as an older version's did.
    std::vector<std::string> elsewhere;
    for (const auto& change : std::vector<std::function<void(batch::OwnerNote*)>>{
             [](batch::OwnerNote* n) { n->host += "-other"; },
             [](batch::OwnerNote* n) { n->boot = "00000000-0000-0000-0000-000000000000"; },
             [](batch::OwnerNote* n) { n->pidNamespace = "pid:[1]"; },
             [](batch::OwnerNote* n) { n->uid += 1; },
         }) {
        batch::OwnerNote n = dead;
        n.display.clear();
        change(&n);
        elsewhere.push_back(folder(prefix + "elsewhere-" + std::to_string(elsewhere.size())));
        ASSERT_TRUE(batch::writeOwner(elsewhere.back(), n));
    }
    const std::string older = folder(prefix + "older");
    std::ofstream(older + "/owner") << getpid() << " 1 :904\n";
    // Not claimed yet, and new: a run that is starting now. Kept.
    const std::string starting = folder(prefix + "starting");
    // Not claimed, but named by its maker: this process, which runs, is
    // kept; one of this pid that started at another time (killed before it
    // wrote its note) goes at once; one of another place's is left.
    const std::string mine = batch::folderPrefix();  // orrery-task-PID.START.MARK
    const size_t dot1 = mine.find('.', prefix.size()), dot2 = mine.find('.', dot1 + 1);
    const std::string namedLive = folder(mine + "-live00");
    const std::string namedGone =
        folder(mine.substr(0, dot1) + ".1" + mine.substr(dot2) + "-gone00");
    const std::string namedElsewhere =
        folder(mine.substr(0, dot1) + ".1.0000000000000000-else00");
    // Not a task's at all: kept, whatever it holds.
    const std::string other = folder("orrery-batch-other");
    ASSERT_TRUE(batch::writeOwner(other, dead));

    const std::vector<std::string> removed = batch::sweepLeftovers({base.path()});
    std::vector<std::string> sorted = removed;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> wanted = {gone, base.path() + "/.orrery.png.gone00", namedGone};
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(sorted, wanted);
    std::vector<std::pair<std::string, bool>> expected = {{live, true},
                                                          {running.temporary, true},
                                                          {gone, false},
                                                          {base.path() + "/.orrery.png.gone00", false},
                                                          {goneSocket.path, false},
                                                          {liveSocket.path, true},
                                                          {starting, true},
                                                          {namedLive, true},
                                                          {namedGone, false},
                                                          {namedElsewhere, true},
                                                          {other, true},
                                                          {older, true}};
    for (const std::string& e : elsewhere) expected.emplace_back(e, true);
    for (const auto& [path, kept] : expected)
        EXPECT_EQ(access(path.c_str(), F_OK) == 0, kept) << path;
}

}  // namespace
