// Pictures of the frame times, drawn by gnuplot (Debian's gnuplot-nox), a
// program the summary starts only when a plot is asked for: without it,
// everything else works.
#pragma once

#include <string>
#include <vector>

#include "summary.h"

namespace summary {

// How a picture is written: SVG or PNG by the file's name, at a size.
struct PlotOptions {
    std::string file;           // "" for none
    int width = 0, height = 0;  // 0: the default (below)
    std::string output;         // where gnuplot writes it, if not to `file`
    int outputFd = -1;          // a descriptor gnuplot keeps under its number, for /dev/fd/N
    std::string readBack;       // where this process reads it back, if not at `output`
};

// The default size: 1200 wide; a summary's picture 600 high, a comparison's
// 300 for each row of panels (one series a row), 600 at least.
constexpr int kPlotWidth = 1200, kPlotRowHeight = 300, kPlotLeastHeight = 600;

// Whether the file's name says a format the plot writes (.svg, .png).
bool plotFormatKnown(const std::string& file);

// Whether gnuplot is there to draw with, on PATH.
bool plotterFound();

// One series of one summary as the plot shows it: its frame times in
// order, run after run, and which of them were left out as warm-up.
struct PlotSeries {
    std::string name;
    std::vector<double> times;  // seconds
    std::vector<bool> skipped;  // by frame, as `times`
};

// The series of runs as read, before the warm-up was left out: the first
// `skip` frames of each series of each run are marked skipped.
std::vector<PlotSeries> plotSeries(const std::vector<Parsed>& read, size_t skip);

// The gnuplot script of a summary's picture, and of a comparison's: A and
// B overlaid per series, with the ratio, its interval and the verdict in
// the panel's title.
std::string summaryScript(const std::vector<PlotSeries>& series, const PlotOptions& o);
std::string comparisonScript(const std::vector<SeriesComparison>& c, const PlotOptions& o);

// Runs gnuplot on a script; false, with why, when it did not draw the file.
bool draw(const std::string& script, const PlotOptions& o, std::string* why);

}  // namespace summary
