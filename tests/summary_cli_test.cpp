// orrery_summary as a command: its options, its errors, its formats and
// its comparison of groups of runs, run as users run it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "built.h"
#include "proc/process.h"
#include "proc/tempdir.h"
#include "proc_drive.h"
#include "support.h"
#include "xkit_drive.h"

namespace {

// Seconds a child may run before it is given up. It applies to one command, not to a whole test,
// so a test that starts many commands may take far longer than this.
constexpr double kDeadline = 60.0;

// A program's exit status (-1 when it did not exit in time) and output.
struct Result {
    // The tests expect 0, 1 or 2, so a program that did not exit in time can never match an
    // expected status.
    int status = -1;
    std::string out, err;
};

// Takes the program's own path as argv[0] and `env` as NAME=value strings. The helpers below go
// through here, and a test calls it directly when it has to set PATH itself.
Result finished(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    const xkit::Finished f = xkit::runToEnd(argv, env, kDeadline);
    return Result{f.exitCode(), f.out, f.err};
}

// Reads a JSON file with Python's own parser and prints, for each object of
// its list `list` ("results", as hyperfine's; "comparisons"), the Python
// expression `fields` over it (`s`, the document being `j`), a line each.
Result byPython(const std::string& file, const std::string& fields,
                const std::string& list = "results") {
    return finished({"/usr/bin/python3", "-c",
                     "import json,sys\nj=json.load(open(sys.argv[1]))\nfor s in j['" + list +
                         "']:\n  print(" + fields + ")",
                     file});
}

// Runs orrery_summary with `args`, standard input from `input` ("" for none).
Result run(const std::vector<std::string>& args, const std::string& input = "") {
    // The word after the script becomes $0, here the program, and the rest becomes "$@", so an
    // argument with spaces arrives whole. exec puts the program in the shell's place, so the
    // status read is the program's own.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" <\"$ORRERY_IN\"",
                                     orrery::built::kSummary};
    argv.insert(argv.end(), args.begin(), args.end());
    // `input` is the path of a file, not its text. From /dev/null a run that reads standard input
    // meets its end at once instead of waiting for a terminal.
    return finished(argv, {"ORRERY_IN=" + (input.empty() ? "/dev/null" : input)});
}

// A private folder of run files, removed afterwards.
class Files : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // One run of `frames` frames around `median` seconds: a log-normal
    // spread within the run, and the run's own offset, as runs differ more
    // than frames do.
    std::string runFile(const std::string& name, double median, unsigned seed) {
        std::mt19937 g(seed);
        std::normal_distribution<double> runShift(0, 0.04), frame(0, 0.15);
        const double base = median * std::exp(runShift(g));
        std::string text;
        char line[64];
        for (int i = 0; i < 400; ++i) {
            std::snprintf(line, sizeof line, "Time Taken: %f\n", base * std::exp(frame(g)));
            text += line;
        }
        return write(name, text);
    }
    proc::TempDir folder{proc::markedPrefix("orrery-summary")};
    const std::string dir = folder.path();
};

// The inputs the rows below read, each a file of the test's folder: runs
// good and bad, a job's and a task's, alike and apart, for the options, the
// notes and the comparison.
class Inputs : public Files {
protected:
    void SetUp() override {
        Files::SetUp();
        good = write("good.txt", "Time Taken: 0.002000\nTime Taken: 0.004000\n");
        // Four runs at 1 ms and four at 2 ms, for the gate.
        for (int i = 0; i < 4; ++i) {
            quick.push_back(write("quick-" + std::to_string(i) + ".txt",
                                  "Time Taken: 0.00100" + std::to_string(i) + "\n"));
            slow2.push_back(write("slow2-" + std::to_string(i) + ".txt",
                                  "Time Taken: 0.00200" + std::to_string(i) + "\n"));
        }
        // Runs alike, each a file of its own: g[0] to g[7].
        for (int i = 0; i < 8; ++i)
            g.push_back(write("good-" + std::to_string(i) + ".txt",
                              "Time Taken: 0.002000\nTime Taken: 0.004000\n"));
        std::filesystem::create_hard_link(good, dir + "/hard-good.txt");
        noise = write("noise.txt", "hello\n[mpiexec@vm] note\n");
        // Ctrl+C under hydra, its notice inside rank 0's third pair.
        std::string text;
        for (int pair = 0; pair < 4; ++pair)
            text += pair == 2 ? "[0] Time Ta[mpiexec@host] Sending Ctrl-C to processes as "
                                "requested\nken: 0.001000\n[0] Time Taken: 0.002000\n"
                              : "[0] Time Taken: 0.001000\n[0] Time Taken: 0.002000\n";
        split = write("split.txt", text);
        // One task's file of orrery_cluster (srun --output=timing-%t.txt):
        // unlabelled pairs, a swap and a whole call.
        std::string task;
        for (int pair = 0; pair < 10; ++pair) task += "Time Taken: 0.000400\nTime Taken: 0.003100\n";
        pairs = write("task-1.txt", task);
        rankZero = write("timing-0.txt",
                                       "Time Taken: 0.000300\nTime Taken: 0.001244\n"
                                       "Time Taken: 0.000300\nTime Taken: 0.001244\n"
                                       "Time Taken: 0.000300\nTime Taken: 0.001244\n"
                                       "Time Taken: 0.000300\nTime Taken: 0.001244\n");
        unnamedTask =
            write("task.txt", "Time Taken: 0.000400\nTime Taken: 0.003100\n"
                              "Time Taken: 0.000400\nTime Taken: 0.003100\n");
        marked = write("marked.txt", "\xEF\xBB\xBFTime Taken: 0.002000\n");
        one = write("one.txt", "Time Taken: 0.002000\n");
        zero = write("zero.txt", "Time Taken: 0.000000\n");
        for (int i = 0; i < 8; ++i) z.push_back(write("zero-" + std::to_string(i) + ".txt", "Time Taken: 0.000000\n"));
        std::string startUp = "Time Taken: 0.016000\nTime Taken: 0.009000\n";
        for (int i = 0; i < 30; ++i) startUp += "Time Taken: 0.002000\n";
        slow = write("slow.txt", startUp);
        // 200 frames of about 2 ms, and two of 50 ms among them; and the same
        // 200 alone.
        std::string steady, spiky;
        for (int i = 0; i < 200; ++i) {
            steady += "Time Taken: 0.00" + std::to_string(1900 + (i * 37) % 200) + "\n";
            if (i == 70 || i == 140) spiky += "Time Taken: 0.050000\n";
        }
        spiky = steady + spiky;
        steadyRun = write("steady.txt", steady);
        spikyRun = write("spiky.txt", spiky);
        // A job of 3 ranks without labels: each redraw of each rank two lines,
        // rank 0's whole call alone long.
        std::string mixed;
        for (int i = 0; i < 20; ++i)
            for (int rank = 0; rank < 3; ++rank)
                mixed += std::string("Time Taken: 0.000300\nTime Taken: ") +
                         (rank == 0 ? "0.002500\n" : "0.000350\n");
        mixedJob = write("mixed.txt", mixed);
        // A job whose every series starts slowly, rank 0 for longer.
        std::string jobStart;
        for (int rank = 0; rank < 2; ++rank)
            for (int i = 0; i < 30; ++i)
                jobStart += "[" + std::to_string(rank) + "] Time Taken: " +
                            (i < 3 - rank ? "0.016000\n" : "0.001000\n") + "[" + std::to_string(rank) +
                            "] Time Taken: " + (i < 3 - rank ? "0.032000\n" : "0.002000\n");
        slowJob = write("slow-job.txt", jobStart);
        huge = write(
            "huge.txt", "Time Taken: 1" + std::string(300, '0') + ".000000\nTime Taken: 0.002000\n");
    }

    // The gate's command line: four runs a side, B the slower or the quicker.
    std::vector<std::string> gate(const std::string& failIf, bool slowerB) const {
        std::vector<std::string> args = {"--compare", "--fail-if", failIf};
        for (const std::string& f : slowerB ? quick : slow2) args.push_back(f);
        args.push_back("--");
        for (const std::string& f : slowerB ? slow2 : quick) args.push_back(f);
        return args;
    }

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string outHas;  // "" : stdout must be empty
        std::string errHas;  // "" : stderr must be empty
    };

    // Each row run as a user runs it: its status, and what each stream holds.
    void check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const Result r = run(c.args, c.input);
            EXPECT_EQ(r.status, c.status) << r.out << r.err;
            if (c.outHas.empty())
                EXPECT_EQ(r.out, "");
            else
                EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
            if (c.errHas.empty())
                EXPECT_EQ(r.err, "");
            else
                EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        }
    }

    std::string good, noise, split, pairs, rankZero, unnamedTask, marked, one, zero, slow,
        steadyRun, mixedJob, slowJob, huge, spikyRun;
    std::vector<std::string> quick, slow2;  // four runs at 1 ms and four at 2 ms, for the gate
    std::vector<std::string> g;             // runs alike, each a file of its own
    std::vector<std::string> z;             // runs of frames of no time
};

// The usage, the version, bad usage, and files that cannot be read.
TEST_F(Inputs, TheUsageAndTheFilesAsked) {
    check({
        {"help", {"--help"}, "", 0, "usage: orrery_summary", ""},
        {"version", {"--version"}, "", 0, "orrery_summary 1.4.0", ""},
        {"unknown option", {"--bogus"}, "", 2, "", "usage: orrery_summary"},
        {"unknown format", {"--format", "xml"}, "", 2, "", "unknown format"},
        {"format without value", {"--format"}, "", 2, "", "needs a value"},
        {"missing file",
         {dir + "/none.txt"},
         "",
         2,
         "",
         "cannot read " + dir + "/none.txt: No such file"},
        {"a good file and a missing one: no table",
         {good, dir + "/none.txt"},
         "",
         2,
         "",
         "cannot read"},
        {"a folder", {dir}, "", 2, "", "Is a directory"},
    });
}

// A task's pairs and per-task files, pooled files, standard input.
TEST_F(Inputs, TasksPairsAndStandardInput) {
    check({
        // A file per task is the rank its name says (task-1.txt: rank 1),
        // each rank its own series, never pooled with another's.
        {"one task's pairs: the whole calls",
         {"--pairs", pairs},
         "",
         0,
         "rank 1 whole call              10      3.100      0.000      3.100      3.100",
         ""},
        {"one task's pairs: the swaps",
         {"--pairs", "--format=csv", pairs},
         "",
         0,
         "\nrank 1 swap only,0.000400,0.000000,0.000400,,,0.000400,0.000400,1,10,",
         ""},
        {"files per task, each its rank",
         {"--pairs", pairs, rankZero},
         "",
         0,
         "rank 0 whole call               4      1.244      0.000      1.244      1.244      "
         "1.244      1.244      1.244      803.9\nrank 0 swap only",
         ""},
        {"a task's file whose name says no rank",
         {"--pairs", unnamedTask},
         "",
         0,
         "orrery_cluster whole call          2",
         ""},
        {"pairs read as lines: one line says what would read them",
         {pairs},
         "",
         0,
         "orrery_single                  20      1.750",
         pairs + ": its lines look like one task's of orrery_cluster (a swap, then a whole call): "
                 "--pairs reads them so\n"},
        {"the first frame of each file skipped; the files pooled, which is said",
         {"--skip", "1", good, g[0]},
         "",
         0,
         "orrery_single                   2      4.000      0.000      4.000",
         "orrery_summary: the 2 files are pooled into one series each, as runs of one program; "
         "to compare them with other runs, give each group whole on a side of its own: "
         "orrery_summary --compare " +
             good + " " + g[0] + " -- OTHER-RUNS...\n"},
        {"standard input by -", {"-"}, good, 0, "      3.000      1.414      2.000      3.000", ""},
        {"standard input by default",
         {},
         good,
         0,
         "      3.000      1.414      2.000      3.000",
         ""},
        {"no timing line: nothing on standard output",
         {noise},
         "",
         1,
         "",
         noise + ": no timing line"},
        {"a file without timing lines among good ones is named",
         {good, noise},
         "",
         0,
         "orrery_single",
         noise + ": no timing line"},
    });
}

// The formats and time units, and a launcher's notice inside a line.
TEST_F(Inputs, FormatsUnitsAndNotices) {
    check({
        {"csv",
         {"--format", "csv", good},
         "",
         0,
         "command,mean,stddev,median,user,system,min,max,rank,frames,p90,p99,rate_per_s,unit\n"
         "orrery_single,0.003000,0.001414,0.003000,,,0.002000,0.004000,,2,0.004000,0.004000,"
         "333.333,s\n",
         ""},
        // The unit asked for: the table's, Markdown's and CSV's, in its
        // headers and its digits; the JSON stays in seconds, as hyperfine's.
        {"the CSV in milliseconds",
         {"--format", "csv", "--time-unit", "ms", good},
         "",
         0,
         "\norrery_single,3.000,1.414,3.000,,,2.000,4.000,,2,4.000,4.000,333.333,ms\n",
         ""},
        {"the table in microseconds",
         {"--time-unit=us", good},
         "",
         0,
         "mean us      sd us     min us  median us     p90 us     p99 us     max us  1/mean /s\n"
         "orrery_single                   2       3000       1414       2000       3000",
         ""},
        {"Markdown in seconds",
         {"--format=markdown", "--time-unit", "s", good},
         "",
         0,
         "| series | frames | mean s | sd s |",
         ""},
        {"the JSON in seconds whatever is asked",
         {"--format=json", "--time-unit", "ms", good},
         "",
         0,
         "\"unit\": \"s\",",
         ""},
        {"an unknown unit", {"--time-unit", "min", good}, "", 2, "",
         "--time-unit is s|ms|us, not \"min\""},
        {"markdown", {"--format=markdown", good}, "", 0, "| orrery_single | 2 | 3.000 |", ""},
        {"a notice inside a line: the swaps; Markdown is the table alone",
         {"--format=markdown"},
         split,
         0,
         "| rank 0 swap only | 4 | 1.000 |",
         "orrery_summary: unreadable lines: 1\n"},
        {"a notice inside a line: the whole calls",
         {"--format=markdown"},
         split,
         0,
         "| rank 0 whole call | 4 | 2.000 |",
         "orrery_summary: unreadable lines: 1\n"},
        {"a notice inside a line: the notice alone unreadable",
         {},
         split,
         0,
         "unreadable lines: 1\n",
         ""},
    });
}

// Comparisons: the same file twice, too few runs, the level, the gate.
TEST_F(Inputs, ComparisonsAndTheirGate) {
    check({
        {"a file named like an option, after --", {"--", good}, "", 0, "orrery_single", ""},
        {"compare without --", {"--compare", good, g[0]}, "", 2, "", "both sides"},
        // One file is one run: given twice, by any name, it would count twice.
        {"the same file twice", {good, good}, "", 2, "",
         "orrery_summary: " + good + " is given 2 times: each file is one run, counted once; "
         "nothing was read or written\n"},
        {"the same file on both sides, by another name",
         {"--compare", good, g[0], g[1], g[2], "--", dir + "/hard-good.txt", g[3], g[4], g[5]}, "",
         2, "", dir + "/hard-good.txt is " + good + ", given already"},
        {"standard input twice", {"-", "-"}, good, 2, "", "standard input (-) is given twice"},
        {"compare with an empty side", {"--compare", good, "--"}, "", 2, "", "both sides"},
        {"four runs a side are too few at 99%",
         {"--compare", "--confidence", "99", g[0], g[1], g[2], g[3], "--", g[4], g[5], g[6], g[7]},
         "",
         0,
         "  99% interval:      -\n  difference:        +0.000 ms, +0.0%\n  verdict:           "
         "cannot judge yet: needs 5 runs a side at 99%\n",
         ""},
        {"the level in the JSON",
         {"--compare", "--confidence=90", "--format=json", g[0], g[1], g[2], "--", g[3], g[4],
          g[5]},
         "",
         0,
         "\"version\": \"1.4.0\",\n  \"confidence\": 0.9,\n",
         ""},
        // The gate: status 3 when the comparison proves what it names, both
        // ways round, with the output as ever.
        {"the gate, B proven slower", gate("slower", true), "", 3, "slower\n",
         "orrery_summary: orrery_single, slower: '" + dir + "/quick' ran 2.00 ± 0."},
        {"the gate for slower, B faster", gate("slower", false), "", 0, "faster\n", ""},
        {"the gate for faster, B faster", gate("faster", false), "", 3, "faster\n",
         "orrery_summary: orrery_single, faster: '" + dir + "/quick' ran 2.00 ± 0.00 times "
         "faster than '" + dir + "/slow' at 95% confidence\n"},
        {"the gate for either, B slower", gate("different", true), "", 3, "slower", ", slower: "},
        {"the gate, alike runs proving nothing",
         {"--compare", "--fail-if", "different", g[0], g[1], g[2], g[3], "--", g[4], g[5], g[6],
          g[7]},
         "", 0, "no difference proven", ""},
        {"the gate, too few runs to judge",
         {"--compare", "--fail-if", "slower", quick[0], "--", slow2[0]}, "", 0, "cannot judge yet",
         ""},
        {"the gate's value", {"--compare", "--fail-if", "worse", good, "--", g[0]}, "", 2, "",
         "--fail-if is slower, faster or different, not \"worse\""},
        {"compare of one run a side",
         {"--compare", good, "--", g[0]},
         "",
         0,
         "cannot judge yet: needs 4 runs a side",
         ""},
    });
}

// Figures that do not exist, unreadable figures, and the notes on standard
// error: slow starts, outliers, a job without labels, every frame skipped.
TEST_F(Inputs, FiguresThatDoNotExistAndTheNotes) {
    check({
        {"a byte order mark before the first line",
         {"--format=csv", marked},
         "",
         0,
         "\norrery_single,0.002000,,0.002000,,,0.002000,0.002000,,1,",
         ""},
        {"one frame: no spread, a dash in the table",
         {one},
         "",
         0,
         "orrery_single                   1      2.000          -      2.000",
         ""},
        {"one frame: no spread, an empty CSV field",
         {"--format=csv", one},
         "",
         0,
         "\norrery_single,0.002000,,0.002000,,,0.002000,0.002000,,1,0.002000,0.002000,500.000,s\n",
         ""},
        {"frames of no time: no rate",
         {"--format=csv", zero},
         "",
         0,
         "\norrery_single,0.000000,,0.000000,,,0.000000,0.000000,,1,0.000000,0.000000,,s\n",
         ""},
        {"frames of no time compared: judged as such, not as too few runs",
         {"--compare", z[0], z[1], z[2], z[3], "--", z[4], z[5], z[6], z[7]},
         "",
         0,
         "  B/A:               -\n  95% interval:      -\n  difference:        +0.000 ms ± 0.000 "
         "ms\n"
         "  verdict:           cannot judge: a run median of 0 s",
         ""},
        {"a figure beyond any frame time is unreadable",
         {"--format=csv", huge},
         "",
         0,
         "\norrery_single,0.002000,,0.002000,,,0.002000,0.002000,,1,",
         "orrery_summary: unreadable lines: 1\n"},
        {"a slow start is named, with the --skip that leaves it out",
         {slow},
         "",
         0,
         "orrery_single                  32",
         "orrery_summary: orrery_single: the first 2 frames of a run took over 3 times the median "
         "of the rest, a start-up's (the window's first redraws): --skip 2 leaves them out\n"},
        {"a job's slow starts in one line, with the most frames any needs left out",
         {slowJob},
         "",
         0,
         "rank 1 swap only",
         "orrery_summary: rank 0 whole call, rank 0 swap only, rank 1 whole call, rank 1 swap "
         "only: the first 3 frames of a run took over 3 times the median of the rest, a "
         "start-up's (the window's first redraws): --skip 3 leaves them out\n"},
        {"statistical outliers, as hyperfine names them",
         {spikyRun},
         "",
         0,
         "orrery_single                 202",
         "orrery_summary: statistical outliers, as hyperfine counts them, in orrery_single, 2 of "
         "202 frames (the farthest 50.000 ms, the median 2.001 ms): a quieter machine, without "
         "other programs' load, gives steadier frames, and --skip leaves out a slow start\n"},
        {"a steady run: no word", {steadyRun}, "", 0, "orrery_single                 200", ""},
        {"a job's lines without labels, said to be",
         {"--format=csv", mixedJob},
         "",
         0,
         "\norrery_single,",
         mixedJob + ": its lines look like a job's of orrery_cluster without labels (two lines a "
                    "redraw, several ranks' mixed), read as one series"},
        {"a slow start left out: no word",
         {"--skip", "2", slow},
         "",
         0,
         "orrery_single                  30",
         ""},
        {"a skip of every frame says so",
         {"--skip", "3", good},
         "",
         1,
         "",
         "orrery_summary: --skip 3 left out every frame of the input (2 in all)\n"},
        {"compare with every frame of a run skipped",
         {"--compare", "--skip", "3", good, g[1], g[2], g[3], "--", g[4], g[5], g[6], g[7]},
         "",
         1,
         "",
         good + ": --skip 3 left out all of its frames (2)\n"},
        {"compare with a run without frames: no table",
         {"--compare", good, noise, g[1], g[2], "--", g[4], g[5], g[6], g[7]},
         "",
         1,
         "",
         noise + ": no timing line"},
    });
}

TEST_F(Files, JsonIsReadByAnyParserWithNullsForSeriesWithoutFrames) {
    // Rank 1 printed one line only: its pairs are empty.
    const std::string in = write("ranks.txt",
                                 "[0] Time Taken: 0.000500\n[0] Time Taken: 0.002000\n"
                                 "[1] Time Taken: 0.000400\n");
    const Result r = run({"--format", "json", in});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string json = write("out.json", r.out);
    const Result parsed =
        byPython(json, "s['command'], s['rank'], s['frames'], s['median'], s['rate']");
    ASSERT_EQ(parsed.status, 0) << parsed.err << r.out;
    EXPECT_EQ(parsed.out,
              "rank 0 whole call 0 1 0.002 500.0\n"
              "rank 0 swap only 0 1 0.0005 2000.0\n"
              "rank 1 whole call 1 0 None None\n"
              "rank 1 swap only 1 0 None None\n");
}

TEST_F(Files, CompareFindsAKnownShiftAndNoneBetweenAlikeGroups) {
    struct Case {
        const char* what;
        double bMedian;
        const char* verdict;
    };
    const Case cases[] = {
        {"B 25% slower", 0.0018 * 1.25, "slower"},
        {"B 25% faster", 0.0018 / 1.25, "faster"},
        {"B drawn alike", 0.0018, "no difference proven"},
    };
    // What the sentence says of each, the faster side first.
    const std::string said[] = {"'" + dir + "/a' ran 1.2", "'" + dir + "/b' ran 1.2",
                                "No difference proven at 95% confidence"};
    size_t row = 0;
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // As many runs a side as the README recommends.
        std::vector<std::string> args = {"--compare"};
        for (int i = 0; i < 8; ++i)
            args.push_back(runFile("a" + std::to_string(i), 0.0018, seed++));
        args.push_back("--");
        for (int i = 0; i < 8; ++i)
            args.push_back(runFile("b" + std::to_string(i), c.bMedian, seed++));
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        bool verdict = false;
        for (const std::string& line : proc::lines(r.out))
            verdict = verdict || (line.rfind("  verdict: ", 0) == 0 &&
                                  line.substr(line.find_first_not_of(' ', 10)) == c.verdict);
        EXPECT_TRUE(verdict) << r.out;
        EXPECT_NE(r.out.find("\n  " + said[row++]), std::string::npos) << r.out;
    }
}

// A fixture whose answer is plain, in every format: each B run takes twice
// its A run, and every B run is slower than every A run, so the ratio B/A
// is 2 and the verdict "slower"; CSV and JSON give seconds, the table and
// Markdown milliseconds.
TEST_F(Files, APlainlySlowerBReadsTheSameInEveryFormat) {
    const char* const a[] = {"0.001000", "0.001100", "0.001200", "0.001300"};
    const char* const b[] = {"0.002000", "0.002200", "0.002400", "0.002600"};
    std::vector<std::string> args = {"--compare"};
    for (int i = 0; i < 4; ++i)
        args.push_back(write("a" + std::to_string(i), std::string("Time Taken: ") + a[i] + "\n"));
    args.push_back("--");
    for (int i = 0; i < 4; ++i)
        args.push_back(write("b" + std::to_string(i), std::string("Time Taken: ") + b[i] + "\n"));
    struct Case {
        const char* format;
        std::vector<std::string> has;
    };
    // The sides are named by their files, and their names given instead.
    args.insert(args.begin() + 1, {"--name", "before", "--name", "after"});
    const Case cases[] = {
        {"table",
         {"orrery_single\n  before run medians ms:  1.000 1.100 1.200 1.300\n"
          "  after run medians ms:   2.000 2.200 2.400 2.600\n"
          "  after/before:           2.000\n"
          "  95% interval:           1.538–2.600\n"
          "  difference:             +1.150 ms ± 0.450 ms, +100.0% ± 39.1%\n"
          "  verdict:                slower\n"
          "  'before' ran 2.00 ± 0.60 times faster than 'after' at 95% confidence\n"}},
        {"markdown",
         {"| series | before run medians ms | after run medians ms | after/before | 95% interval | "
          "difference | result |\n",
          "| orrery_single | 1.000 1.100 1.200 1.300 | 2.000 2.200 2.400 2.600 | 2.000 | "
          "1.538–2.600 | +1.150 ms ± 0.450 ms, +100.0% ± 39.1% | 'before' ran 2.00 ± 0.60 times "
          "faster than 'after' at 95% confidence |\n"}},
        {"csv",
         {"series,a_runs,b_runs,a_median_s,b_median_s,ratio,low,high,verdict,a_name,b_name,"
          "difference_s,difference_low_s,difference_high_s,difference_percent,sentence\n",
          "orrery_single,4,4,0.001150,0.002300,2.0000,1.5385,2.6000,slower,before,after,0.001150,"
          "0.000700,0.001600,100.00,'before' ran 2.00 ± 0.60 times faster than 'after' at 95% confidence\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::vector<std::string> withFormat = {"--format", c.format};
        withFormat.insert(withFormat.end(), args.begin(), args.end());
        const Result r = run(withFormat);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& h : c.has)
            EXPECT_NE(r.out.find(h), std::string::npos) << h << "\n" << r.out;
        if (std::string(c.format) == "csv") {
            EXPECT_EQ(r.out.find("1.100"), std::string::npos) << "milliseconds in CSV: " << r.out;
        }
    }
    std::vector<std::string> json = {"--format", "json"};
    json.insert(json.end(), args.begin(), args.end());
    const Result r = run(json);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = write("cmp.json", r.out);
    const Result parsed = byPython(file,
                                   "s['series'], s['a'], s['b'], s['a_medians'], s['b_medians'], "
                                   "s['ratio'], s['low'] > 1, s['verdict'], s['sentence']",
                                   "comparisons");
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_EQ(parsed.out,
              "orrery_single before after [0.001, 0.0011, 0.0012, 0.0013] [0.002, 0.0022, 0.0024, "
              "0.0026] 2.0 True slower 'before' ran 2.00 ± 0.60 times faster than 'after' at 95% confidence\n")
        << parsed.err << r.out;
    // Each side as a result of hyperfine's: its name, and every frame time.
    const Result sides = byPython(file, "s['command'], s['series'], s['median'], s['times']");
    EXPECT_EQ(sides.out,
              "before orrery_single 0.00115 [0.001, 0.0011, 0.0012, 0.0013]\n"
              "after orrery_single 0.0023 [0.002, 0.0022, 0.0024, 0.0026]\n")
        << sides.err << r.out;
}

// The JSON export read as hyperfine's users' scripts read hyperfine's: its
// `results`, each with `command`, and `mean`, `stddev`, `median`, `min`,
// `max` meaning what hyperfine means by them over `times`, in seconds.
TEST_F(Files, TheJsonReadsAsHyperfinesDoesWithItsFieldsMeaningWhatTheyMeanThere) {
    const std::string job = write("job.txt",
                                  "[0] Time Taken: 0.000500\n[0] Time Taken: 0.002000\n"
                                  "[0] Time Taken: 0.000400\n[0] Time Taken: 0.003000\n"
                                  "[0] Time Taken: 0.000300\n[0] Time Taken: 0.002500\n");
    const std::string json = dir + "/out.json";
    ASSERT_EQ(run({"--export-json", json, job}).status, 0);
    const Result r =
        finished({"/usr/bin/python3", "-c",
                  "import json, statistics, sys\n"
                  "results = json.load(open(sys.argv[1]))['results']\n"
                  "for b in results:\n"
                  "  t = b['times']\n"
                  "  assert abs(statistics.mean(t) - b['mean']) < 1e-12, b\n"
                  "  assert abs(statistics.stdev(t) - b['stddev']) < 1e-12, b\n"
                  "  assert b['median'] == statistics.median(t) and b['min'] == min(t) and "
                  "b['max'] == max(t), b\n"
                  "  print(b['command'], len(t), b['mean'])\n",
                  json});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "rank 0 whole call 3 0.0025\nrank 0 swap only 3 0.0004\n") << r.err;
}

// Exports as hyperfine makes them: any number at once, each the same
// document as that format on standard output, beside the table there; the
// JSON in seconds, saying so, with every frame time in the order read.
TEST_F(Files, ExportsBesideTheTableEachAsItsFormatWritesIt) {
    const std::string run1 = write("r1.txt", "Time Taken: 0.016000\nTime Taken: 0.002000\n");
    const std::string run2 = write("r2.txt", "Time Taken: 0.003000\nTime Taken: 0.001000\n");
    const std::string json = dir + "/out.json", csv = dir + "/out.csv", md = dir + "/out.md";
    const Result r = run({"--export-json", json, "--export-csv=" + csv, "--export-markdown", md,
                          "--skip", "1", run1, run2});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, run({"--skip", "1", run1, run2}).out) << "the table changed";
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const auto& [format, file] : std::vector<std::pair<std::string, std::string>>{
             {"json", json}, {"csv", csv}, {"markdown", md}}) {
        EXPECT_EQ(read(file), run({"--format", format, "--skip", "1", run1, run2}).out) << format;
    }
    const Result parsed = byPython(json, "j['unit'], j['version'], s['times'], s['frames']");
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_EQ(parsed.out, "s 1.4.0 [0.002, 0.001] 2\n");

    // And with --compare: each run's frame times, by side.
    std::vector<std::string> cmp = {"--compare", "--export-json", json};
    for (int i = 0; i < 4; ++i) cmp.push_back(i == 0 ? run1 : write("r1-" + std::to_string(i), read(run1)));
    cmp.push_back("--");
    for (int i = 0; i < 4; ++i) cmp.push_back(i == 0 ? run2 : write("r2-" + std::to_string(i), read(run2)));
    ASSERT_EQ(run(cmp).status, 0);
    cmp.insert(cmp.begin() + 1, {"--name", run1, "--name", run2});
    ASSERT_EQ(run(cmp).status, 0);
    const Result sides = byPython(json, "s['command'], s['run_times'][0]");
    EXPECT_EQ(sides.out, run1 + " [0.016, 0.002]\n" + run2 + " [0.003, 0.001]\n") << sides.err;

    // A device holds no file to replace: it is written as it is.
    const Result device = run({"--export-csv", "/dev/stderr", run1});
    EXPECT_EQ(device.status, 0) << device.err;
    EXPECT_EQ(device.err, run({"--format", "csv", run1}).out);

    // A file that cannot be written: nothing on standard output, status 2.
    const Result bad = run({"--export-csv", dir + "/no/such/folder.csv", run1});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("cannot write " + dir + "/no/such/folder.csv: No such file"),
              std::string::npos)
        << bad.err;
}

// The pictures, read back. A job is one figure of two panels whatever its
// ranks: every series on one axis, named in the legend, one of a redraw or
// two a mark; the warm-up left out marked. A PNG has the size asked and is
// no blank page; a comparison names its sides and says its sentence.
TEST_F(Files, PlotsShowAJobAtAGlanceAndNameEverySeries) {
    // Rank 0 redrew six times, rank 1 once.
    std::string text;
    for (int i = 0; i < 6; ++i)
        text +=
            "[0] Time Taken: 0.000300\n[0] Time Taken: 0.00" + std::to_string(2 + i % 3) + "000\n";
    text += "[1] Time Taken: 0.000200\n[1] Time Taken: 0.009000\n";
    const std::string job = write("job.txt", text);
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // How many plots each panel holds: gnuplot's SVG groups each as
    // gnuplot_plot_<n><panel>, a for the first panel, b for the second.
    auto plots = [](const std::string& svg, char panel) {
        size_t n = 0;
        for (size_t at = 0; (at = svg.find("<g id=\"gnuplot_plot_", at)) != std::string::npos;
             ++at) {
            const size_t end = svg.find('"', at + 9);
            n += svg[end - 1] == panel;
        }
        return n;
    };
    auto count = [](const std::string& svg, const std::string& what) {
        size_t n = 0;
        for (size_t at = 0; (at = svg.find(what, at)) != std::string::npos; at += what.size()) ++n;
        return n;
    };
    const std::string svg = dir + "/job.svg";
    const Result r = run({"--plot", svg, job});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, run({job}).out) << "the table changed";
    std::string picture = read(svg);
    EXPECT_EQ(picture.rfind("<?xml", 0), 0u) << picture.substr(0, 200);
    EXPECT_EQ(count(picture, ">distribution<"), 1u) << "one distribution panel for the job";
    EXPECT_EQ(count(picture, ">frame by frame<"), 1u) << "one frame-by-frame panel for the job";
    EXPECT_EQ(plots(picture, 'a'), 2u) << "rank 0's two series, as distributions";
    EXPECT_EQ(plots(picture, 'b'), 4u) << "every series, rank 1's as marks";
    for (const char* name :
         {">rank 0 whole call<", ">rank 0 swap only<", ">rank 1 whole call<", ">rank 1 swap only<",
          "frame time (ms)", "fraction at or below", ">frame<"})
        EXPECT_NE(picture.find(name), std::string::npos) << name;

    // The warm-up left out, marked by series.
    ASSERT_EQ(run({"--skip", "1", "--plot", svg, job}).status, 0);
    picture = read(svg);
    EXPECT_NE(picture.find(">rank 0 whole call: skipped warm-up (1)<"), std::string::npos);
    EXPECT_EQ(plots(picture, 'b'), 6u) << "rank 0's two series, and the warm-up of all four";

    // One series is named in its legend.
    const std::string single =
        write("single.txt", "Time Taken: 0.016000\nTime Taken: 0.002000\nTime Taken: 0.002100\n");
    ASSERT_EQ(run({"--plot", svg, single}).status, 0);
    picture = read(svg);
    EXPECT_NE(picture.find(">orrery_single<"), std::string::npos) << "the legend names the series";

    const std::string png = dir + "/job.png";
    ASSERT_EQ(run({"--plot", png, "--plot-size=640x480", job}).status, 0);
    xkit::Image img;
    ASSERT_TRUE(xkit::loadPng(png, &img));
    EXPECT_EQ(img.width, 640);
    EXPECT_EQ(img.height, 480);
    std::set<std::tuple<int, int, int>> colours;
    for (const xkit::Rgb& p : img.px) colours.insert({p.r, p.g, p.b});
    EXPECT_GT(colours.size(), 3u) << "a blank page";
    // The default size: 1200 by 600, however many series.
    ASSERT_EQ(run({"--plot", png, job}).status, 0);
    ASSERT_TRUE(xkit::loadPng(png, &img));
    EXPECT_EQ(img.width, 1200);
    EXPECT_EQ(img.height, 600);

    // A picture that cannot be drawn there: status 2, and no table.
    const Result nowhere =
        run({"--export-csv", dir + "/half.csv", "--plot", dir + "/no/such/folder.svg", job});
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_EQ(nowhere.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir + "/half.csv")) << "an export left empty";
    EXPECT_NE(nowhere.err.find("cannot write " + dir + "/no/such/folder.svg: No such file"),
              std::string::npos)
        << nowhere.err;

    std::vector<std::string> cmp = {"--compare", "--name", "old", "--name", "new", "--plot", svg};
    for (const char* t : {"0.0010", "0.0011", "0.0012", "0.0013"})
        cmp.push_back(write(std::string("a") + t, std::string("Time Taken: ") + t + "00\n"));
    cmp.push_back("--");
    for (const char* t : {"0.0020", "0.0022", "0.0024", "0.0026"})
        cmp.push_back(write(std::string("b") + t, std::string("Time Taken: ") + t + "00\n"));
    ASSERT_EQ(run(cmp).status, 0);
    const std::string compared = read(svg);
    // The SVG's texts in order, a space between each: a title broken into
    // lines to fit reads as one.
    std::string texts;
    for (size_t at = 0; (at = compared.find("<text>", at)) != std::string::npos;) {
        const size_t end = compared.find("</text>", at);
        texts += compared.substr(at + 6, end - at - 6) + " ";
        at = end;
    }
    EXPECT_NE(texts.find("orrery_single: new/old 2.000, 95% interval 1.538-2.600: 'old' ran 2.00 "
                         "± 0.60 times faster than 'new'"),
              std::string::npos)
        << texts;
    EXPECT_NE(compared.find("orrery_single: run medians"), std::string::npos);
    EXPECT_NE(compared.find(">old against new<"), std::string::npos);

    // Titles stay whole, however long the sides' names and whatever the
    // size: no title reaches the picture's edge, where gnuplot would cut it.
    std::vector<std::string> named = cmp;
    named[2] = "the build before the change of the week";
    named[4] = "the build after it, with its new shaders";
    for (const char* size : {"1200x600", "640x480"}) {
        SCOPED_TRACE(size);
        std::vector<std::string> args = named;
        args[6] = png;
        args.insert(args.begin() + 7, {"--plot-size", size});
        ASSERT_EQ(run(args).status, 0);
        xkit::Image pic;
        ASSERT_TRUE(xkit::loadPng(png, &pic));
        for (int y = 0; y < 60; ++y)
            for (const int x : {0, pic.width - 1}) {
                const xkit::Rgb c = pic.at(x, y);
                EXPECT_TRUE(c.r > 200 && c.g > 200 && c.b > 200)
                    << "a title reaches the edge at " << x << "," << y;
            }
    }
}

// What a run writes appears whole or not at all: a run that fails keeps
// every file that was there before it as it was, and leaves no file of its
// own; an output that is also an input, or another output, however named,
// is refused before anything is read or written; a file replaced keeps
// its permissions. A stand-in gnuplot on PATH fails as gnuplot does, or
// waits to be ended.
TEST_F(Files, AFailedRunKeepsWhatWasThereAndLeavesNothingHalfWritten) {
    std::string lines;
    for (int i = 0; i < 20; ++i) lines += "Time Taken: 0.00" + std::to_string(i % 9 + 1) + "000\n";
    const std::string timing = write("t.txt", lines);
    proc::TempDir tools{proc::markedPrefix("orrery-gnuplot")};
    const std::string fake = tools.path() + "/gnuplot";
    std::ofstream(fake) << "#!/bin/sh\n"
                           "out=$(sed -n \"s/^set output '\\(.*\\)'$/\\1/p\")\n"
                           "case $ORRERY_GNUPLOT in\n"
                           "fail) printf '<svg half' >\"$out\"\n"
                           "  printf 'set output\\n  ^\\n\"-\" line 4: cannot write: No space left "
                           "on device\\n\\n' >&2; exit 1 ;;\n"
                           "cut) printf '<svg half' >\"$out\" ;;\n"
                           "cutpng) printf '\\211PNG\\r\\n' >\"$out\" ;;\n"
                           "wait) printf '<svg' >\"$out\"; echo $$ >\"$ORRERY_MARK\"; exec sleep 600 ;;\n"
                           "slow) echo $$ >\"$ORRERY_MARK\"\n"
                           "  while [ ! -e \"$ORRERY_MARK.go\" ]; do sleep 0.05; done\n"
                           "  printf '<svg>\\n</svg>\\n' >\"$out\" ;;\n"
                           "esac\n";
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    const std::string path = "PATH=" + tools.path() + ":/usr/bin:/bin";
    auto read = [](const std::string& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Every file of the folder, with what it holds.
    auto contents = [&] {
        std::vector<std::pair<std::string, std::string>> all;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            all.emplace_back(e.path().filename().string(),
                             e.is_symlink() ? "-> " + std::filesystem::read_symlink(e).string()
                                            : read(e.path().string()));
        std::sort(all.begin(), all.end());
        return all;
    };
    write("results.json", "old\n");
    write("old.svg", "<svg old/>\n");
    std::filesystem::create_hard_link(timing, dir + "/hard.txt");
    write("t2.txt", lines);
    std::filesystem::create_symlink("t.txt", dir + "/soft.txt");
    const std::string results = dir + "/results.json", nowhere = dir + "/no/such/folder";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string gnuplot;  // how the stand-in behaves
        std::string errHas;
    };
    const Case cases[] = {
        {"an export fails: the other's old file is kept",
         {"--export-json", results, "--export-csv", nowhere + "/x.csv", timing},
         "",
         "cannot write " + nowhere + "/x.csv: No such file or directory"},
        {"the plot cannot be made there: the export's old file is kept",
         {"--export-json", results, "--plot", nowhere + "/x.svg", timing},
         "",
         "cannot write " + nowhere + "/x.svg: No such file or directory"},
        {"gnuplot fails: its reason, the old picture and the export kept",
         {"--export-json", results, "--plot", dir + "/old.svg", timing},
         "fail",
         "gnuplot did not draw " + dir +
             "/old.svg (exit status 1): \"-\" line 4: cannot write: "
             "No space left on device"},
        // gnuplot on a full disk says nothing and ends 0, its picture cut
        // short: it is not put in place.
        {"gnuplot's SVG cut short",
         {"--export-json", results, "--plot", dir + "/old.svg", timing},
         "cut",
         "gnuplot did not draw " + dir + "/old.svg (it ended with the picture cut short, or none)"},
        {"gnuplot's PNG cut short",
         {"--plot", dir + "/new.png", timing},
         "cutpng",
         "gnuplot did not draw " + dir + "/new.png (it ended with the picture cut short, or none)"},
        {"an export over its input",
         {"--export-csv", timing, timing},
         "",
         timing + " is also an input"},
        {"an export over its input by another name, beside a plot that fails",
         {"--export-json", dir + "/./t.txt", "--plot", nowhere + "/x.svg", timing},
         "",
         dir + "/./t.txt is also an input"},
        {"an export over a hard link of its input",
         {"--export-markdown", dir + "/hard.txt", timing},
         "",
         "hard.txt is also an input"},
        {"a plot over a symbolic link to an input",
         {"--plot", dir + "/soft.svg", "--export-csv", dir + "/soft.txt", timing},
         "",
         "soft.txt is also an input"},
        {"an input of the comparison's other side",
         {"--compare", "--export-csv", dir + "/hard.txt", dir + "/t2.txt", "--", dir + "/hard.txt"},
         "",
         "hard.txt is also an input"},
        {"two exports to one new file",
         {"--export-csv", dir + "/x.csv", "--export-json", dir + "/./x.csv", timing},
         "",
         dir + "/./x.csv is written twice (also as " + dir + "/x.csv)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = contents();
        std::vector<std::string> argv = {orrery::built::kSummary};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Result r = finished(argv, {path, "ORRERY_GNUPLOT=" + c.gnuplot});
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        EXPECT_EQ(contents(), before) << "a file was changed, removed or left";
    }

    // Replaced whole: the old file's permissions kept, nothing else left.
    std::filesystem::permissions(results, std::filesystem::perms::owner_read |
                                              std::filesystem::perms::owner_write |
                                              std::filesystem::perms::group_read);
    const auto before = contents();
    const Result r = finished({orrery::built::kSummary, "--export-json", results, timing}, {path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read(results), run({"--format=json", timing}).out);
    EXPECT_EQ(std::filesystem::status(results).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_EQ(contents().size(), before.size()) << "a temporary file was left";

    // gnuplot's pid, once the stand-in has written it to `mark`.
    auto drawer = [&](const std::string& mark) {
        pid_t pid = 0;
        proc::waitUntil(
            [&] {
                std::ifstream(mark) >> pid;
                return pid > 0;
            },
            kDeadline);
        return pid;
    };
    // Ended by a signal while gnuplot draws, SIGKILL too: its half picture
    // goes with it, and gnuplot ends with the run.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(sig);
        const auto start = contents();
        const std::string mark = tools.path() + "/drawing";
        std::filesystem::remove(mark);
        proc::Process p;
        ASSERT_TRUE(p.start(
            {orrery::built::kSummary, "--export-json", results, "--plot", dir + "/old.svg", timing},
            {path, "ORRERY_GNUPLOT=wait", "ORRERY_MARK=" + mark}));
        const pid_t gnuplot = drawer(mark);
        ASSERT_GT(gnuplot, 0) << "the stand-in never drew";
        p.signal(sig);
        ASSERT_TRUE(p.wait(kDeadline));
        EXPECT_TRUE(WIFSIGNALED(p.status()) && WTERMSIG(p.status()) == sig) << p.status();
        EXPECT_TRUE(xkit::waitGone({gnuplot}, kDeadline)) << "gnuplot outlived the run";
        p.signalGroup(SIGKILL);  // should it not have ended
        EXPECT_EQ(contents(), start) << "a file was changed, removed or left";
    }
    // Under nohup the hangup stays ignored, by the run and by gnuplot, which
    // draws on to the end.
    {
        const std::string mark = tools.path() + "/drawing";
        std::filesystem::remove(mark);
        proc::Process p;
        ASSERT_TRUE(p.start({"/usr/bin/nohup", orrery::built::kSummary, "--plot",
                             dir + "/nohup.svg", timing},
                            {path, "ORRERY_GNUPLOT=slow", "ORRERY_MARK=" + mark}));
        const pid_t gnuplot = drawer(mark);
        ASSERT_GT(gnuplot, 0) << "the stand-in never drew";
        p.signalGroup(SIGHUP);
        std::ofstream(mark + ".go") << "";
        ASSERT_TRUE(p.wait(kDeadline));
        EXPECT_TRUE(WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == 0) << p.status();
        EXPECT_EQ(read(dir + "/nohup.svg"), "<svg>\n</svg>\n");
        std::filesystem::remove(dir + "/nohup.svg");
    }
}

// A path in a sticky folder that others may write (/tmp) is written as the
// kernel's rules would let a plain open() of the user's write it, whatever
// they are set to here: another user's link there is not followed, and
// another user's FIFO or file there is not written. The neighbour is a
// second uid that no one has, whose files root makes.
TEST_F(Files, AnotherUsersLinkFifoOrFileInASharedFolderIsNeverWritten) {
    if (geteuid() != 0) {
        ORRERY_SKIP("another user's files in a shared folder need root to make");
    }
    const uid_t neighbour = 4242;
    const std::string timing = write("t.txt", "Time Taken: 0.002000\nTime Taken: 0.003000\n");
    const std::string shared = dir + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string victim = write("thesis.txt", "a year of work\n");
    auto read = [](const std::string& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Planted by the neighbour: links to the victim's file, a FIFO, a file.
    auto plant = [&](const std::string& name, char kind) {
        const std::string at = shared + "/" + name;
        if (kind == 'l') {
            EXPECT_EQ(symlink(victim.c_str(), at.c_str()), 0);
        } else if (kind == 'p') {
            EXPECT_EQ(mkfifo(at.c_str(), 0666), 0);
        } else {
            std::ofstream(at) << "the neighbour's\n";
        }
        EXPECT_EQ(lchown(at.c_str(), neighbour, neighbour), 0);
        return at;
    };
    const std::string link = plant("summary.csv", 'l'), picture = plant("cmp.svg", 'l');
    const std::string fifo = plant("out.json", 'p'), theirs = plant("notes.md", 'f');
    // The user's own link in the shared folder, and a link of the user's
    // elsewhere that leads to the neighbour's.
    const std::string own = shared + "/own.csv", chain = dir + "/chain.csv";
    ASSERT_EQ(symlink(victim.c_str(), own.c_str()), 0);
    ASSERT_EQ(symlink(link.c_str(), chain.c_str()), 0);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string errHas;  // "" : the output is written through the link
    };
    const Case cases[] = {
        {"the neighbour's link, an export",
         {"--export-csv", link},
         "cannot write " + link + ": it is a symbolic link of another user's (uid 4242) in the "
             "shared folder " + shared + ", which is not followed"},
        {"the neighbour's link, a plot",
         {"--plot", picture},
         "cannot write " + picture + ": it is a symbolic link of another user's (uid 4242)"},
        {"the neighbour's link, behind a link of the user's",
         {"--export-csv", chain},
         "cannot write " + chain + ": " + link + " is a symbolic link of another user's"},
        {"the neighbour's FIFO",
         {"--export-json", fifo},
         "cannot write " + fifo + ": it is a FIFO of another user's (uid 4242) in the shared "
             "folder " + shared + ", which is not written"},
        {"the neighbour's file",
         {"--export-markdown", theirs},
         "cannot write " + theirs + ": it is a file of another user's (uid 4242)"},
        {"the user's own link, followed as a redirect follows it", {"--export-csv", own}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.push_back(timing);
        const Result r = run(args);
        struct stat st {};
        if (c.errHas.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read(victim), run({"--format=csv", timing}).out);
            EXPECT_EQ(lstat(own.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
            continue;
        }
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        EXPECT_EQ(read(victim), "a year of work\n");
        EXPECT_EQ(lstat(c.args[1].c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.args[1] == chain ? 0u : neighbour) << "what was planted was replaced";
    }
    EXPECT_EQ(read(theirs), "the neighbour's\n");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(shared))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"cmp.svg", "notes.md", "out.json", "own.csv",
                                              "summary.csv"}))
        << "a temporary file was left";
}

// Every write is checked to its end: a full standard output, a full disk
// under an export, a plot or a redirect, each ends 2 in one line that says
// what failed, and leaves no file of its own. A new file's mode follows the
// umask, exports and plots alike.
TEST_F(Files, AWriteThatFailsIsAFailure) {
    std::string lines;
    for (int i = 0; i < 4000; ++i) lines += "Time Taken: 0.00" + std::to_string(i % 9 + 1) + "000\n";
    const std::string timing = write("t.txt", lines);
    std::vector<std::string> cmp = {"--compare"};
    for (int i = 0; i < 4; ++i) cmp.push_back(write("a" + std::to_string(i), lines));
    cmp.push_back("--");
    for (int i = 0; i < 4; ++i) cmp.push_back(write("b" + std::to_string(i), lines));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string errHas;
    };
    const std::string full = "cannot write standard output: No space left on device";
    std::vector<std::string> jsonArgs = {"--format", "json", timing};
    const Case devFull[] = {
        {"the table", {timing}, full},
        {"JSON", jsonArgs, full},
        {"a comparison", cmp, full},
    };
    for (const Case& c : devFull) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh",
                                         orrery::built::kSummary};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Result r = finished(argv);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "orrery_summary: " + c.errHas + "\n");
    }
    // A reader that left is the user's choice: no word of it.
    const Result head = finished({"/bin/sh", "-c", "\"$0\" \"$@\" | head -c 1", orrery::built::kSummary,
                                  "--format", "json", timing});
    EXPECT_EQ(head.status, 0);
    EXPECT_EQ(head.err, "");

    // A file system with no room, in a mount namespace of the test's own.
    std::string why;
    const std::vector<std::string> ns = orrery::inNamespaces("--mount", &why);
    if (ns.empty()) {
        ORRERY_SKIP("a full disk needs a mount namespace of the test's own: " << why);
    }
    const std::string room = dir + "/full";
    std::filesystem::create_directory(room);
    struct DiskCase {
        const char* what;
        std::vector<std::string> args;
        bool redirected;  // standard output to a file there
        std::string errHas;
    };
    const DiskCase fullDisk[] = {
        {"an export", {"--export-json", room + "/x.json", timing}, false,
         "cannot write " + room + "/x.json: No space left on device"},
        {"a plot", {"--plot", room + "/x.svg", timing}, false,
         "gnuplot did not draw " + room + "/x.svg"},
        {"standard output", {"--format", "json", timing}, true, full},
    };
    for (const DiskCase& c : fullDisk) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = ns;
        argv.insert(argv.end(),
                    {"/bin/sh", "-c",
                     std::string("mount -t tmpfs -o size=4k orrery-full \"$0\" || exit 99; \"$@\"") +
                         (c.redirected ? " >\"$0/out.json\"" : "") +
                         "; s=$?; echo \"left: $(ls -A \"$0\")\"; exit $s",
                     room, orrery::built::kSummary});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Result r = finished(argv);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        // Only the redirect's own file, which the shell made.
        EXPECT_EQ(r.out, c.redirected ? "left: out.json\n" : "left: \n")
            << "a file of the run's was left, or the table printed";
    }

    // A new file's mode is the umask's.
    const Result masked =
        finished({"/bin/sh", "-c", "umask 027; exec \"$@\"", "sh", orrery::built::kSummary,
                  "--export-csv", dir + "/new.csv", "--plot", dir + "/new.svg", timing});
    ASSERT_EQ(masked.status, 0) << masked.err;
    for (const char* made : {"/new.csv", "/new.svg"}) {
        struct stat st {};
        ASSERT_EQ(stat((dir + made).c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << made;
    }
}

// A run's outputs are put in place together: an ending signal that comes
// at the first rename (strace sends it there) is taken once the last is
// done, and the run ends by it with every new file, not a mixed set.
TEST_F(Files, ASignalAmongTheRenamesLeavesEveryNewFile) {
    const std::string strace = "/usr/bin/strace";
    if (access(strace.c_str(), X_OK) != 0) {
        ORRERY_SKIP("no strace here");
    }
    const std::string timing = write("t.txt", "Time Taken: 0.002000\nTime Taken: 0.003000\n");
    const std::string a = write("a.csv", "old\n"), b = write("b.json", "old\n"),
                      c = write("c.md", "old\n");
    const xkit::Finished r = xkit::runToEnd(
        {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
         "inject=rename,renameat,renameat2:signal=SIGTERM:when=1", orrery::built::kSummary,
         "--export-csv", a, "--export-json", b, "--export-markdown", c, timing},
        {}, kDeadline);
    ASSERT_TRUE(r.ended);
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGTERM) << r.status << r.err;
    auto read = [](const std::string& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(a), run({"--format=csv", timing}).out);
    EXPECT_EQ(read(b), run({"--format=json", timing}).out);
    EXPECT_EQ(read(c), run({"--format=markdown", timing}).out);
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 4u) << "a temporary file was left";
}

// A plot is an option: without gnuplot, --plot fails in one line that names
// the package, before anything is written, and everything else works.
TEST_F(Files, WithoutGnuplotOnlyThePlotFails) {
    const std::string good = write("good.txt", "Time Taken: 0.002000\n");
    proc::TempDir empty{proc::markedPrefix("orrery-no-gnuplot")};
    const std::vector<std::string> env = {"PATH=" + empty.path()};
    const Result plotted = finished({orrery::built::kSummary, "--plot", dir + "/x.svg", good}, env);
    EXPECT_EQ(plotted.status, 2);
    EXPECT_EQ(plotted.out, "");
    EXPECT_EQ(plotted.err,
              "orrery_summary: --plot needs gnuplot, which is not on PATH: install it (Debian's "
              "package gnuplot-nox)\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/x.svg"));
    const Result plain = finished({orrery::built::kSummary, "--format=csv", good}, env);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("orrery_single,0.002000,,0.002000,,,0.002000,0.002000,,1,"), std::string::npos) << plain.out;
}

// The manual's examples, each run as it stands, by a shell in a folder that
// holds the files they name: a timing file of orrery_single's, one task's
// of orrery_cluster, and 4 runs a side to compare.
TEST_F(Files, TheManualsExamplesRunAsTheyStand) {
    std::ifstream man(orrery::built::kSummaryMan);
    std::vector<std::string> examples;
    bool in = false;
    for (std::string line; std::getline(man, line);) {
        if (line == ".SH EXAMPLES") in = true;
        // The next section heading ends the search. The EXAMPLES heading is itself a .SH line and
        // must be let through. If the manual cannot be opened the loop never runs, and the count
        // below fails.
        if (in && line.rfind(".SH ", 0) == 0 && line != ".SH EXAMPLES") break;
        if (!in || line.rfind("orrery_summary ", 0) != 0) continue;
        std::string plain;  // roff's "\-" is a minus
        for (size_t i = 0; i < line.size(); ++i) {
            // Steps over the backslash so that only the minus is copied: "\-\-skip" becomes
            // "--skip". Other escapes reach the shell as written.
            if (line.compare(i, 2, "\\-") == 0) ++i;
            plain += line[i];
        }
        examples.push_back(plain);
    }
    ASSERT_GE(examples.size(), 7u) << "the manual lost its examples";
    std::string single, task;
    for (int i = 0; i < 30; ++i) {
        // i % 3 gives 0.001000, 0.002000 and 0.003000 in turn, ten of each in 30 lines.
        single += "Time Taken: 0.00" + std::to_string(1 + i % 3) + "000\n";
        task += "Time Taken: 0.000400\nTime Taken: 0.003100\n";
    }
    // A slow first frame of 16 ms stands for the warm-up ahead of the steady ones.
    write("single.txt", "Time Taken: 0.016000\n" + single);
    write("timing-2.txt", task);
    // Both sides hold the same times. That is enough, because the examples are judged by their
    // status and by printing something, not by a verdict.
    for (int i = 1; i <= 4; ++i) {
        write("before-" + std::to_string(i) + ".txt", single);
        write("after-" + std::to_string(i) + ".txt", single);
    }
    // The folder of the built program goes first on PATH, so the bare name in an example finds
    // this build. The old PATH stays behind it for the other programs, gnuplot among them.
    const std::string bin = std::string(orrery::built::kSummary)
                                .substr(0, std::string(orrery::built::kSummary).rfind('/'));
    for (const std::string& example : examples) {
        SCOPED_TRACE(example);
        // The folder is passed as $0 and quoted, while the example is pasted in as shell source,
        // so that its quotes, patterns and redirections work as they would for a reader who types
        // it.
        const Result r = finished({"/bin/sh", "-c", "cd \"$0\" && " + example, dir},
                                  {"PATH=" + bin + ":" + std::getenv("PATH")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out, "");
    }
    // Looked for after the loop, since these are the files that the examples themselves write into
    // the folder.
    for (const char* made : {"frames.json", "stats.csv", "frames.svg", "frames.png"})
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + made)) << made;
}

// The benchmark beside ministat runs, and holds orrery_summary's figures
// to ministat's: an odd count of lines, so that the median is held too.
// Its report is what it printed, and its file of timing lines is gone.
TEST_F(Files, TheBenchmarkBesideMinistatHoldsItsFiguresToMinistats) {
    if (access("/usr/bin/ministat", X_OK) != 0) ORRERY_SKIP("no ministat here");
    const std::string tmp = dir + "/tmp";
    ASSERT_TRUE(std::filesystem::create_directory(tmp));
    const Result r = finished(
        {orrery::built::kSummaryBench, dir, "--lines", "200001", "--runs", "1"}, {"TMPDIR=" + tmp});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* row : {"| `ministat -n -C 3 -d ' '` | ", "| `orrery_summary` | ",
                            "| `orrery_summary --format json` | ",
                            "Min, Max, Avg and Stddev are ministat's to its 8 digits, and its "
                            "Median too"})
        EXPECT_NE(r.out.find(row), std::string::npos) << row << " in\n" << r.out;
    std::ifstream report(dir + "/summary.md");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(report), {}), r.out);
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the timing lines were left";
}

}  // namespace
