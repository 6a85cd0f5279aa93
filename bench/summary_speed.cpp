// orrery_summary_bench: orrery_summary beside ministat on the same file of
// timing lines, in one run: each command's wall time and peak resident
// memory, taking turns, and whether orrery_summary's figures are
// ministat's.
//
//   orrery_summary_bench OUTDIR [--lines N] [--runs N]
//
// Makes a file of N timing lines as orrery_single prints them (a file of no
// name, which goes with the run however it ends), runs every command once
// to warm the page cache and read its figures, then --runs more times,
// taking turns, its output thrown away. Writes OUTDIR/summary.md (also on
// standard output). Exit status 0; 1 when a command failed or a figure is
// not ministat's; 2 on bad usage.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli.h"
#include "command_line.h"
#include "machine.h"
#include "proc/output.h"
#include "proc/whole_file.h"
#include "summary.h"
#include "writers.h"

namespace {

struct Options {
    std::string outDir;
    size_t lines = 0;
    int runs = 0;
};

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string why() { return std::strerror(errno); }

constexpr unsigned kRun = 1, kAnswer = 2;  // the usage's forms

const cli::Table<Options>& optionTable() {
    static const cli::Table<Options> table(
        {"orrery_summary_bench",
         {{"OUTDIR", ""}, {"", "", true}},
         "orrery_summary beside ministat on the same timing lines: time, peak memory\n"
         "and figures; the report in OUTDIR/summary.md and on standard output.\n",
         "",
         ""},
        {
            {"--lines", "N", "5000000", "timing lines in the file, at least 10",
             bench::atLeast("--lines", 10, &Options::lines)},
            {"--runs", "N", "5", "timed runs of each command, at least 1",
             bench::atLeast("--runs", 1, &Options::runs)},
            cli::helpOption<Options>(kAnswer),
        });
    return table;
}

// A file of no name in the temporary folder: gone with its descriptor,
// however the run ends. Other programs open it by its /proc path.
class Unnamed {
public:
    Unnamed() {
        const char* t = std::getenv("TMPDIR");
        const std::string folder = t != nullptr && *t != '\0' ? t : "/tmp";
        fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            // A file system without such files: a named one, unlinked at once.
            std::string name = folder + "/orrery-summary-bench-XXXXXX";
            fd_ = mkostemp(name.data(), O_CLOEXEC);
            if (fd_ >= 0) unlink(name.c_str());
        }
        if (fd_ < 0) throw Failure("cannot make a file in " + folder + ": " + why());
    }
    ~Unnamed() { close(fd_); }
    Unnamed(const Unnamed&) = delete;
    Unnamed& operator=(const Unnamed&) = delete;

    int fd() const { return fd_; }
    std::string path() const {
        return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_);
    }
    void empty() const {
        if (ftruncate(fd_, 0) != 0) throw Failure("cannot empty a file: " + why());
    }
    off_t size() const {
        struct stat st {};
        if (fstat(fd_, &st) != 0) throw Failure("cannot see a file: " + why());
        return st.st_size;
    }
    // Up to n bytes from `at`.
    std::string read(off_t at, size_t n) const {
        std::string s(n, '\0');
        const ssize_t got = pread(fd_, s.data(), n, at);
        if (got < 0) throw Failure("cannot read a file: " + why());
        s.resize(static_cast<size_t>(got));
        return s;
    }

private:
    int fd_ = -1;
};

// Timing lines as orrery_single prints them: frames of 1.2 to 2.8 ms in
// whole microseconds, one in 997 ten times as long, from a fixed seed.
void writeLines(const Unnamed& file, size_t lines) {
    std::string block;
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (size_t i = 0; i < lines; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        unsigned us = 1200 + static_cast<unsigned>(x % 1600);
        if (x % 997 == 0) us *= 10;
        char line[32];
        std::snprintf(line, sizeof line, "Time Taken: 0.%06u\n", us);
        block += line;
        if (block.size() >= (1 << 20) || i + 1 == lines) {
            if (!proc::writeAll(file.fd(), block.data(), block.size()))
                throw Failure("cannot write the timing lines: " + why());
            block.clear();
        }
    }
}

// The commands, ministat first: what each is shown as, its words before
// the file's path, and whether its output is the JSON whose figures are
// held to ministat's.
struct Command {
    const char* shown;
    std::vector<std::string> words;
    bool figures;
};

const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"ministat -n -C 3 -d ' '", {"ministat", "-n", "-C", "3", "-d", " "}, false},
        {"orrery_summary", {ORRERY_SUMMARY}, false},
        {"orrery_summary --format json", {ORRERY_SUMMARY, "--format", "json"}, true},
    };
    return all;
}

struct Ran {
    double seconds = 0;
    long peakKiB = 0;
};

// Runs words + file with its standard output into `out` (/dev/null when -1),
// its standard error into `err`; a run that does not end 0 is a Failure.
Ran run(const Command& c, const std::string& file, int out, const Unnamed& err) {
    std::vector<std::string> words = c.words;
    words.push_back(file);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    err.empty();
    const pid_t parent = getpid();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw Failure("cannot fork: " + why());
    if (pid == 0) {
        // It ends with the benchmark, whoever ends that.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        const int sink = out >= 0 ? out : open("/dev/null", O_WRONLY);
        if (sink < 0 || dup2(sink, STDOUT_FILENO) < 0 || dup2(err.fd(), STDERR_FILENO) < 0)
            _exit(127);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) throw Failure("cannot wait for " + words[0] + ": " + why());
    Ran r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKiB = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string said = err.read(0, 2000);
        while (!said.empty() && said.back() == '\n') said.pop_back();
        throw Failure(std::string(c.shown) + " ended " +
                      (WIFEXITED(status) ? "with status " + std::to_string(WEXITSTATUS(status))
                                         : "by signal " + std::to_string(WTERMSIG(status))) +
                      (said.empty() ? "" : ": " + said));
    }
    return r;
}

// The figures of ministat's table: N, Min, Max, Median, Avg, Stddev, as it
// printed them, from its line for the data set.
std::vector<std::string> ministatFigures(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> figures;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string mark, word;
        std::vector<std::string> row;
        words >> mark;
        while (words >> word) row.push_back(word);
        if (mark == "x" && row.size() == 6) figures = row;
    }
    if (figures.empty()) throw Failure("ministat printed no figures:\n" + text);
    return figures;
}

// The number after `"key": ` in JSON text, as its text.
double jsonNumber(const std::string& text, const std::string& key) {
    const size_t at = text.find("\"" + key + "\": ");
    if (at == std::string::npos) throw Failure("orrery_summary's JSON has no " + key);
    return std::strtod(text.c_str() + at + key.size() + 4, nullptr);
}

std::string asMinistatShows(double v) {
    char s[64];
    std::snprintf(s, sizeof s, "%.8g", v);
    return s;
}

// orrery_summary's figures against ministat's, each as ministat shows it
// (8 significant digits); the median where both take it alike, for an odd
// count (ministat's median of an even count is its upper middle; the usual
// one, which orrery_summary gives, is the mean of the two middles).
// What differs, or "".
std::string differences(const std::vector<std::string>& m, const Unnamed& json, size_t lines) {
    const std::string head = json.read(0, 4096);
    const off_t size = json.size();
    const std::string tail = json.read(size > 4096 ? size - 4096 : 0, 4096);
    const struct {
        const char* name;
        std::string ours;
        std::string theirs;
        bool compared;
    } rows[] = {
        {"N", asMinistatShows(jsonNumber(tail, "frames")), m[0], true},
        {"Min", asMinistatShows(jsonNumber(head, "min")), m[1], true},
        {"Max", asMinistatShows(jsonNumber(head, "max")), m[2], true},
        {"Median", asMinistatShows(jsonNumber(head, "median")), m[3], lines % 2 == 1},
        {"Avg", asMinistatShows(jsonNumber(head, "mean")), m[4], true},
        {"Stddev", asMinistatShows(jsonNumber(head, "stddev")), m[5], true},
    };
    std::string out;
    for (const auto& r : rows)
        if (r.compared && r.ours != r.theirs)
            out += std::string(out.empty() ? "" : "; ") + r.name + ": orrery_summary " + r.ours +
                   ", ministat " + r.theirs;
    return out;
}

std::string report(const Options& o, const std::vector<std::vector<Ran>>& runs) {
    std::ostringstream md;
    md << "Machine: " << bench::machine() << ".\n\n"
       << o.lines << " timing lines (" << "\"Time Taken: %f\""
       << "), the page cache warm; " << o.runs
       << " runs of each command, taking turns, the output thrown away. Time is wall "
          "time from the start to the end; memory the peak resident set.\n\n"
       << "| command | time s | ± s | peak memory MiB | time / ministat's | memory / ministat's |\n"
       << "|---|---:|---:|---:|---:|---:|\n";
    auto seconds = [](const std::vector<Ran>& rs) {
        std::vector<double> v;
        for (const Ran& r : rs) v.push_back(r.seconds);
        return summary::describe(v);
    };
    auto peak = [](const std::vector<Ran>& rs) {
        long most = 0;
        for (const Ran& r : rs) most = std::max(most, r.peakKiB);
        return static_cast<double>(most);
    };
    const summary::Stats base = seconds(runs.front());
    const double baseKiB = peak(runs.front());
    for (size_t i = 0; i < runs.size(); ++i) {
        const summary::Stats t = seconds(runs[i]);
        md << "| `" << commands()[i].shown << "` | " << summary::fixed(t.mean, 3) << " | "
           << summary::shown(t.stddev, 3, "-") << " | " << summary::fixed(peak(runs[i]) / 1024, 1)
           << " | " << summary::fixed(t.mean / base.mean, 2) << " | "
           << summary::fixed(peak(runs[i]) / baseKiB, 2) << " |\n";
    }
    md << "\norrery_summary's N, Min, Max, Avg and Stddev are ministat's to its 8 digits"
       << (o.lines % 2 == 1 ? ", and its Median too (an odd count).\n"
                            : "; the Median of an even count is the usual one, the mean of "
                              "the two middles, where ministat gives the upper middle.\n");
    return md.str();
}

// The report into OUTDIR/summary.md, whole or not at all.
void writeReport(const std::string& dir, const std::string& text) {
    const std::string path = dir + "/summary.md";
    const mode_t mask = umask(0);
    umask(mask);
    std::string reason;
    if (!proc::writeWhole(path, text, 0666 & ~mask, proc::Kept::onDisk, &reason))
        throw Failure("cannot write " + path + ": " + reason);
}

}  // namespace

int main(int argc, char** argv) {
    // 1. Options, and the timing lines.
    Options o;
    const int usage =
        bench::readCommandLine(optionTable(), std::vector<std::string>(argv + 1, argv + argc), &o);
    if (usage >= 0) return usage;
    try {
        const Unnamed lines, err, captured;
        writeLines(lines, o.lines);
        // 2. Every command once: the page cache warmed, and the figures read.
        std::vector<std::string> ministat;
        for (const Command& c : commands()) {
            captured.empty();
            run(c, lines.path(), captured.fd(), err);
            if (&c == &commands().front()) {
                ministat = ministatFigures(captured.read(0, 1 << 16));
            } else if (c.figures) {
                const std::string differ = differences(ministat, captured, o.lines);
                if (!differ.empty()) throw Failure("figures that are not ministat's: " + differ);
            }
        }
        // 3. The timed runs, taking turns.
        std::vector<std::vector<Ran>> runs(commands().size());
        for (int round = 0; round < o.runs; ++round)
            for (size_t i = 0; i < commands().size(); ++i)
                runs[i].push_back(run(commands()[i], lines.path(), -1, err));
        // 4. The report.
        const std::string text = report(o, runs);
        writeReport(o.outDir, text);
        std::fputs(text.c_str(), stdout);
        return proc::endOutput("orrery_summary_bench", 0, 1);
    } catch (const Failure& f) {
        std::fprintf(stderr, "orrery_summary_bench: %s\n", f.what());
        return 1;
    }
}
