// orrery_summary: frame-time statistics from the viewers' timing lines.
//
//   orrery_summary [--format FORMAT] [--skip N] [--pairs] [--export-FORMAT FILE]...
//                  [--plot FILE.svg|FILE.png [--plot-size WxH]] [FILE...]
//   orrery_summary --compare [--confidence 80|90|95|98|99|99.5] [--name A --name B]
//                  [the same options] A1 A2 A3 A4 -- B1 B2 B3 B4
//   orrery_summary --help | --version
//
// Reads orrery_single's "Time Taken:" lines, and orrery_cluster's as its
// launcher labels them with the rank (or, with --pairs, one task's lines
// unlabelled), pairing each redraw's two lines (the swap of the undrawn
// buffer, then the whole call). FILE "-" or no FILE is standard input.
// Prints, per program or rank: frames, mean, standard deviation, min,
// median, p90, p99 and max frame time, and the rate the mean frame time
// allows, without the first N frames of each run with --skip. FORMAT is
// table (the default), csv, json or markdown; each --export-FORMAT writes
// one more file, and --plot a picture, drawn by gnuplot.
//
// --compare takes each file as one run and compares group B with group A,
// series by series: each run's median, the ratio B/A, its interval at the
// confidence asked (95% by default), the difference in milliseconds and in
// per cent, and a verdict in one sentence, from the exact rank-sum test on
// the run medians, which needs at least four runs a side at 95%. Each side
// is named by its files, or by --name.
//
// This file holds the input, the outputs' files and the exit statuses; the
// options are in summary_options.cpp, the reading, the statistics, the
// comparison and the picture in files of their own, and each format has a
// writer of its own.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "outputs.h"
#include "plot.h"
#include "proc/output.h"
#include "summary.h"
#include "summary_options.h"
#include "writers.h"

namespace {

using summary::Options;

// The name of a file in a message.
std::string inputName(const std::string& file) { return file == "-" ? "standard input" : file; }

// Reads one file ("-": standard input) to its end, as it comes; false,
// with a message naming it and the reason, when it cannot be read.
bool read(const std::string& name, summary::Parsed* parsed) {
    const bool in = name == "-";
    errno = 0;
    std::FILE* f = in ? stdin : std::fopen(name.c_str(), "rb");
    bool ok = f != nullptr;
    if (ok) {
        ok = summary::readStream(f, parsed);
        if (!in) std::fclose(f);
    }
    if (!ok)
        std::fprintf(stderr, "orrery_summary: cannot read %s: %s\n", inputName(name).c_str(),
                     std::strerror(errno != 0 ? errno : EIO));
    return ok;
}

// Every file read before anything is reported: one that cannot be read
// stops the run, so nothing half-read is ever shown.
// Each file's unlabelled lines read as pairs with --pairs, and named on
// standard error when they look like pairs without it; then the first
// `skip` frames of each series of each left out, and kept in `whole` for
// a picture that marks them.
bool readAll(const std::vector<std::string>& files, const Options& o,
             std::vector<summary::Parsed>* runs, std::vector<summary::Parsed>* whole = nullptr) {
    for (const std::string& f : files) {
        summary::Parsed parsed;
        if (!read(f, &parsed)) return false;
        parsed.unlabelledPairs = o.pairs;
        // A file per task is the rank its name says (timing-%t.txt).
        if (o.pairs) summary::asRank(&parsed, summary::rankInName(f));
        if (!o.pairs && summary::looksLikePairs(parsed.unlabelled.lines))
            std::fprintf(stderr,
                         "orrery_summary: %s: its lines look like one task's of orrery_cluster "
                         "(a swap, then a whole call): --pairs reads them so\n",
                         inputName(f).c_str());
        else if (summary::looksLikeMixedRanks(parsed.unlabelled.lines))
            std::fprintf(stderr,
                         "orrery_summary: %s: its lines look like a job's of orrery_cluster "
                         "without labels (two lines a redraw, several ranks' mixed), read as one "
                         "series: label them (mpiexec -l, srun -l, mpirun --tag-output), or "
                         "write a file per task and read them with --pairs\n",
                         inputName(f).c_str());
        if (whole != nullptr) whole->push_back(parsed);
        runs->push_back(summary::skipFrames(std::move(parsed), o.skip));
    }
    return true;
}

// Names each file that gave no timing line, or whose every frame --skip
// left out, on standard error; true when every file gave one.
bool everyFileTimed(const std::vector<std::string>& files, const std::vector<summary::Parsed>& runs,
                    size_t skip) {
    bool all = true;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (summary::hasTiming(runs[i])) continue;
        if (runs[i].skipped > 0)
            std::fprintf(stderr,
                         "orrery_summary: %s: --skip %zu left out all of its frames (%zu)\n",
                         inputName(files[i]).c_str(), skip, runs[i].skipped);
        else
            std::fprintf(stderr, "orrery_summary: %s: no timing line\n", inputName(files[i]).c_str());
        all = false;
    }
    return all;
}

// The plot's file and size, as asked.
summary::PlotOptions plotOptions(const Options& o) {
    return {o.plot, o.plotWidth, o.plotHeight, "", -1, ""};
}

// The run's files: every export and the picture, written beside their
// targets and put in place together once all are complete, after which
// the output on standard output follows. Nothing a failed run did not
// create is removed, and nothing half written is left.
class Files {
public:
    explicit Files(const Options& o) : o_(o) {}
    // Every export opened, or false, having said which cannot be.
    bool open() {
        for (const auto& [format, path] : o_.exports) {
            std::string why;
            std::FILE* f = path == "-" ? nullptr : outputs_.open(path, &why);
            if (f == nullptr) {
                std::fprintf(
                    stderr, "orrery_summary: cannot write %s: %s\n", path.c_str(),
                    path == "-" ? "standard output has the output of --format" : why.c_str());
                return false;
            }
            exports_.emplace_back(format, f);
        }
        return true;
    }
    // The picture, when asked for; false, having said why, when it was not
    // drawn.
    template <typename Script>
    bool plot(Script script) {
        if (o_.plot.empty()) return true;
        summary::PlotOptions p = plotOptions(o_);
        std::string why;
        if (!outputs_.reserve(o_.plot, &p.output, &p.outputFd, &p.readBack, &why)) {
            std::fprintf(stderr, "orrery_summary: cannot write %s: %s\n", o_.plot.c_str(),
                         why.c_str());
            return false;
        }
        if (summary::draw(script(p), p, &why)) return true;
        std::fprintf(stderr, "orrery_summary: %s\n", why.c_str());
        return false;
    }
    // Writes each export, then puts every file in place; false, having
    // said so, when one could not be written.
    template <typename Write>
    bool write(Write w) {
        for (const auto& [format, f] : exports_) w(format, f);
        std::string why;
        if (outputs_.commit(&why)) return true;
        std::fprintf(stderr, "orrery_summary: %s\n", why.c_str());
        return false;
    }

private:
    const Options& o_;
    summary::Outputs outputs_;
    std::vector<std::pair<const summary::FormatRow*, std::FILE*>> exports_;
};

// A picture needs gnuplot, known before anything is read or written.
bool plotterReady(const Options& o) {
    if (o.plot.empty() || summary::plotterFound()) return true;
    std::fprintf(stderr,
                 "orrery_summary: --plot needs gnuplot, which is not on PATH: install it "
                 "(Debian's package gnuplot-nox)\n");
    return false;
}

// Several files are pooled into one series each, as runs of one program:
// said, with how to compare them instead, as ministat would.
void sayPooled(const std::vector<std::string>& files, const Options& o) {
    if (files.size() < 2) return;
    // Files per task, each of its own rank, are a job's ranks, not runs.
    if (o.pairs) {
        std::vector<long> ranks;
        for (const std::string& f : files) ranks.push_back(summary::rankInName(f));
        std::sort(ranks.begin(), ranks.end());
        if (ranks.front() >= 0 && std::adjacent_find(ranks.begin(), ranks.end()) == ranks.end())
            return;
    }
    std::string group;
    for (size_t i = 0; i < files.size() && i < 2; ++i) group += " " + inputName(files[i]);
    if (files.size() > 2) group += " ...";
    std::fprintf(stderr,
                 "orrery_summary: the %zu files are pooled into one series each, as runs of one "
                 "program; to compare them with other runs, give each group whole on a side of "
                 "its own: orrery_summary --compare%s -- OTHER-RUNS...\n",
                 files.size(), group.c_str());
}

// A series whose first frames, in any run, are far slower than the rest:
// said once a series, with the --skip that leaves them out, as hyperfine
// says of a slow first run and names --warmup.
// Said once for every series: the most frames that any run of any of
// them needs left out.
void saySlowStarts(const std::vector<const std::vector<summary::Parsed>*>& sides) {
    size_t most = 0;
    std::vector<std::string> names;
    for (const std::vector<summary::Parsed>* runs : sides)
        for (const summary::Parsed& p : *runs)
            for (const auto& [name, k] : summary::slowStarts(p)) {
                if (k == 0) continue;
                if (std::find(names.begin(), names.end(), name) == names.end())
                    names.push_back(name);
                most = std::max(most, k);
            }
    if (names.empty()) return;
    std::string all;
    for (const std::string& name : names) all += (all.empty() ? "" : ", ") + name;
    std::fprintf(stderr,
                 "orrery_summary: %s: the first %zu frame%s of a run took over %g times the "
                 "median of the rest, a start-up's (the window's first redraws): --skip %zu "
                 "leaves them out\n",
                 all.c_str(), most, most == 1 ? "" : "s", summary::kSlowStart, most);
}

// Statistical outliers, as hyperfine warns of them: said once for every
// series that has some, with what to do.
void sayOutliers(const summary::Summary& s) {
    std::string said;
    for (const summary::SeriesStats& n : s.series) {
        if (n.outliers == 0) continue;
        said += std::string(said.empty() ? "" : "; ") + n.name + ", " +
                std::to_string(n.outliers) + " of " + std::to_string(n.stats.frames) +
                " frames (the farthest " + summary::ms(n.farthest) + " " +
                summary::peopleUnit().name + ", the median " +
                summary::ms(n.stats.median) + " " + summary::peopleUnit().name + ")";
    }
    if (said.empty()) return;
    std::fprintf(stderr,
                 "orrery_summary: statistical outliers, as hyperfine counts them, in %s: a "
                 "quieter machine, without other programs' load, gives steadier frames, and "
                 "--skip leaves out a slow start\n",
                 said.c_str());
}

int summarize(const Options& o) {
    if (!plotterReady(o)) return 2;
    // The runs as read, warm-up and all, are kept only for a picture.
    std::vector<summary::Parsed> runs, whole;
    if (!readAll(o.a, o, &runs, o.plot.empty() ? nullptr : &whole)) return 2;
    everyFileTimed(o.a, runs, o.skip);  // names them; the others still count
    sayPooled(o.a, o);
    saySlowStarts({&runs});
    const bool notesApart = o.format->notesApart;
    bool any = false;
    for (const summary::Parsed& p : runs) any = any || summary::hasTiming(p);
    size_t skipped = 0;
    for (const summary::Parsed& p : runs) skipped += p.skipped;
    // The runs go into the summary: each frame is held once, and only a
    // format that lists them needs them in order.
    bool inOrder = o.format->listsFrames;
    for (const auto& e : o.exports) inOrder = inOrder || e.first->listsFrames;
    const summary::Summary s = summary::summarize(std::move(runs), inOrder);
    sayOutliers(s);
    if (!any && skipped > 0) {
        std::fprintf(stderr,
                     "orrery_summary: --skip %zu left out every frame of the input (%zu in all)\n",
                     o.skip, skipped);
        return 1;
    }
    if (!any) {
        std::fprintf(stderr,
                     "orrery_summary: no timing line in the input (unreadable lines: %zu)\n",
                     s.unreadable);
        return 1;
    }
    // The files first: one that fails ends the run before anything is on
    // standard output.
    Files files(o);
    if (!files.open()) return 2;
    if (!files.plot([&](const summary::PlotOptions& p) {
            return summary::summaryScript(summary::plotSeries(whole, o.skip), p);
        }))
        return 2;
    if (!files.write([&](const summary::FormatRow* f, std::FILE* out) { f->summary(s, out); }))
        return 2;
    o.format->summary(s, stdout);
    if (notesApart && s.unpaired > 0)
        std::fprintf(stderr, "orrery_summary: unpaired last lines: %zu\n", s.unpaired);
    if (notesApart && s.unreadable > 0)
        std::fprintf(stderr, "orrery_summary: unreadable lines: %zu\n", s.unreadable);
    return 0;
}

// The gate: each series whose verdict --fail-if names, said on standard
// error by how much and at what confidence; whether there was one. A
// comparison not judged (too few runs) proves nothing.
bool provenAsFailing(const Options& o, const std::vector<summary::SeriesComparison>& series) {
    bool proven = false;
    for (const summary::SeriesComparison& c : series) {
        if (!c.c.judged ||
            std::find(o.failIf.begin(), o.failIf.end(), c.c.verdict) == o.failIf.end())
            continue;
        std::fprintf(stderr, "orrery_summary: %s, %s: %s\n", c.name.c_str(), c.c.verdict.c_str(),
                     summary::sentence(c).c_str());
        proven = true;
    }
    return proven;
}

int comparison(const Options& o) {
    if (!plotterReady(o)) return 2;
    std::vector<summary::Parsed> ra, rb;
    if (!readAll(o.a, o, &ra) || !readAll(o.b, o, &rb)) return 2;
    // A run without frames is a broken run: the comparison would be over
    // fewer runs than were given.
    const bool timedA = everyFileTimed(o.a, ra, o.skip), timedB = everyFileTimed(o.b, rb, o.skip);
    if (!timedA || !timedB) return 1;
    saySlowStarts({&ra, &rb});
    std::vector<summary::SeriesComparison> series = summary::compareRuns(ra, rb, o.confidence);
    // Each side by its name: as given, or its files'; two alike would tell
    // nothing, and are A and B then.
    std::string aName = o.names.size() > 0 ? o.names[0] : summary::sideName(o.a);
    std::string bName = o.names.size() > 1 ? o.names[1] : summary::sideName(o.b);
    if (aName == bName) aName = "A", bName = "B";
    for (summary::SeriesComparison& c : series) c.aName = aName, c.bName = bName;
    if (series.empty()) {
        std::fprintf(stderr, "orrery_summary: no series with timing lines on both sides\n");
        return 1;
    }
    Files files(o);
    if (!files.open()) return 2;
    if (!files.plot(
            [&](const summary::PlotOptions& p) { return summary::comparisonScript(series, p); }))
        return 2;
    if (!files.write(
            [&](const summary::FormatRow* f, std::FILE* out) { f->comparison(series, out); }))
        return 2;
    o.format->comparison(series, stdout);
    return provenAsFailing(o, series) ? summary::kProvenStatus : 0;
}

// Each line of `why`, a refusal, on standard error.
void refused(const std::string& why) {
    for (size_t from = 0; from < why.size();) {
        const size_t to = why.find('\n', from);
        std::fprintf(stderr, "orrery_summary: %s; nothing was read or written\n",
                     why.substr(from, to - from).c_str());
        from = to + 1;
    }
}

// No output may be a file the run reads, nor another output, and no file
// may be read twice (each is one run): known before anything is read or
// written.
bool outputsApart(const Options& o) {
    std::vector<std::string> inputs = o.a, outputs;
    inputs.insert(inputs.end(), o.b.begin(), o.b.end());
    if (inputs.empty()) inputs.push_back("-");
    std::string why;
    if (!summary::inputsApart(inputs, &why)) {
        refused(why);
        return false;
    }
    for (const auto& e : o.exports) outputs.push_back(e.second);
    if (!o.plot.empty()) outputs.push_back(o.plot);
    if (summary::outputsApart(inputs, outputs, &why)) return true;
    refused(why);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int done = summary::parseOptions(std::vector<std::string>(argv + 1, argv + argc),
                                           ORRERY_VERSION, &o, stdout, stderr);
    if (done >= 0) return proc::endOutput("orrery_summary", done, 2);
    if (!outputsApart(o)) return 2;
    summary::setToolVersion(ORRERY_VERSION);
    summary::setTimeUnit(o.unit);
    // What went to standard output reached it whole, or the run failed.
    return proc::endOutput("orrery_summary", o.compare ? comparison(o) : summarize(o), 2);
}
