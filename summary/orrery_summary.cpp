// orrery_summary: frame-time statistics from the viewers' timing lines.
//
//   orrery_summary [--format FORMAT] [--skip N] [--pairs] [--export-FORMAT FILE]...
//                  [--plot FILE.svg|FILE.png [--plot-size WxH]] [FILE...]
//   orrery_summary --compare [--confidence 90|95|99] [the same options]
//                  A1 A2 A3 A4 -- B1 B2 B3 B4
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
// confidence asked (95% by default) and a verdict, from the exact rank-sum
// test on the run medians, which needs at least four runs a side at 95%.
//
// This file holds the input, the outputs' files and the exit statuses; the
// options are in summary_options.cpp, the reading, the statistics, the
// comparison and the picture in files of their own, and each format has a
// writer of its own.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "plot.h"
#include "summary.h"
#include "summary_options.h"
#include "writers.h"

namespace {

using summary::Format;
using summary::Options;

// The name of a file in a message.
std::string shown(const std::string& file) { return file == "-" ? "standard input" : file; }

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
        std::fprintf(stderr, "orrery_summary: cannot read %s: %s\n", shown(name).c_str(),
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
        if (!o.pairs && summary::looksLikePairs(parsed.unlabelled.lines))
            std::fprintf(stderr,
                         "orrery_summary: %s: its lines look like one task's of orrery_cluster "
                         "(a swap, then a whole call): --pairs reads them so\n",
                         shown(f).c_str());
        if (whole != nullptr) whole->push_back(parsed);
        runs->push_back(summary::skipFrames(std::move(parsed), o.skip));
    }
    return true;
}

// Names each file that gave no timing line, on standard error; true when
// every file gave one.
bool everyFileTimed(const std::vector<std::string>& files,
                    const std::vector<summary::Parsed>& runs) {
    bool all = true;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (summary::hasTiming(runs[i])) continue;
        std::fprintf(stderr, "orrery_summary: %s: no timing line\n", shown(files[i]).c_str());
        all = false;
    }
    return all;
}

// Opens every export's file, or says which cannot be written; a run that
// fails before they are all written removes what it opened, so that no
// file is left half written.
struct Exports {
    std::vector<std::pair<Format, std::FILE*>> files;
    std::vector<std::string> paths;
    bool written = false;
    ~Exports() {
        for (const auto& f : files) std::fclose(f.second);
        if (!written)
            for (const std::string& p : paths) std::remove(p.c_str());
    }
    bool open(const Options& o) {
        for (const auto& [format, path] : o.exports) {
            std::FILE* f = path == "-" ? nullptr : std::fopen(path.c_str(), "w");
            if (f == nullptr) {
                std::fprintf(stderr, "orrery_summary: cannot write %s: %s\n", path.c_str(),
                             path == "-" ? "standard output has the table" : std::strerror(errno));
                return false;
            }
            files.emplace_back(format, f);
            paths.push_back(path);
        }
        return true;
    }
    // Writes each; false, having said so, when one could not be written.
    template <typename Write>
    bool write(const Options& o, Write w) {
        bool ok = true;
        for (size_t i = 0; i < files.size(); ++i) {
            w(files[i].first, files[i].second);
            if (std::fflush(files[i].second) != 0 || std::ferror(files[i].second) != 0) {
                std::fprintf(stderr, "orrery_summary: cannot write %s: %s\n",
                             o.exports[i].second.c_str(), std::strerror(errno));
                ok = false;
            }
        }
        written = ok;
        return ok;
    }
};

// The plot's file and size, as asked.
summary::PlotOptions plotOptions(const Options& o) { return {o.plot, o.plotWidth, o.plotHeight}; }

// The picture, when asked for; false, having said why, when it was not drawn.
bool plot(const Options& o, const std::string& script) {
    if (o.plot.empty()) return true;
    std::string why;
    if (summary::draw(script, plotOptions(o), &why)) return true;
    std::fprintf(stderr, "orrery_summary: %s\n", why.c_str());
    return false;
}

// A picture needs gnuplot, known before anything is read or written.
bool plotterReady(const Options& o) {
    if (o.plot.empty() || summary::plotterFound()) return true;
    std::fprintf(stderr,
                 "orrery_summary: --plot needs gnuplot, which is not on PATH: install it "
                 "(Debian's package gnuplot-nox)\n");
    return false;
}

int summarize(const Options& o) {
    if (!plotterReady(o)) return 2;
    std::vector<summary::Parsed> runs, whole;
    if (!readAll(o.a, o, &runs, &whole)) return 2;
    everyFileTimed(o.a, runs);  // names them; the others still count
    const summary::Summary s = summary::summarize(runs);
    const bool forPrograms = summary::formatRow(o.format).forPrograms;
    bool any = false;
    for (const summary::Parsed& p : runs) any = any || summary::hasTiming(p);
    if (!any) {
        std::fprintf(stderr,
                     "orrery_summary: no timing line in the input (unreadable lines: %zu)\n",
                     s.unreadable);
        return 1;
    }
    // The files first: one that fails ends the run before anything is on
    // standard output.
    Exports exports;
    if (!exports.open(o)) return 2;
    if (!plot(o, summary::summaryScript(summary::plotSeries(whole, o.skip), plotOptions(o))))
        return 2;
    if (!exports.write(o, [&](Format f, std::FILE* out) { summary::writeSummary(f, s, out); }))
        return 2;
    summary::writeSummary(o.format, s, stdout);
    if (forPrograms && s.unreadable > 0)
        std::fprintf(stderr, "orrery_summary: unreadable lines: %zu\n", s.unreadable);
    return 0;
}

int comparison(const Options& o) {
    if (!plotterReady(o)) return 2;
    std::vector<summary::Parsed> ra, rb;
    if (!readAll(o.a, o, &ra) || !readAll(o.b, o, &rb)) return 2;
    // A run without frames is a broken run: the comparison would be over
    // fewer runs than were given.
    const bool timedA = everyFileTimed(o.a, ra), timedB = everyFileTimed(o.b, rb);
    if (!timedA || !timedB) return 1;
    const std::vector<summary::SeriesComparison> series =
        summary::compareRuns(ra, rb, o.confidence);
    if (series.empty()) {
        std::fprintf(stderr, "orrery_summary: no series with timing lines on both sides\n");
        return 1;
    }
    Exports exports;
    if (!exports.open(o)) return 2;
    if (!plot(o, summary::comparisonScript(series, plotOptions(o)))) return 2;
    if (!exports.write(o,
                       [&](Format f, std::FILE* out) { summary::writeComparison(f, series, out); }))
        return 2;
    summary::writeComparison(o.format, series, stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int done = summary::parseOptions(std::vector<std::string>(argv + 1, argv + argc),
                                           ORRERY_VERSION, &o, stdout, stderr);
    if (done >= 0) return done;
    summary::setToolVersion(ORRERY_VERSION);
    return o.compare ? comparison(o) : summarize(o);
}
