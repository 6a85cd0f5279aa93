// orrery_summary's command line: its options, declared as a table, and
// their parser, which writes to the streams it is given.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "writers.h"

namespace summary {

struct Options {
    // Their defaults are their rows' (summary_options.cpp), taken as the
    // parse starts.
    const FormatRow* format = nullptr;  // --format
    const TimeUnit* unit = nullptr;     // --time-unit; nullptr: each format's own
    double confidence = 0;              // --compare's, in per cent
    bool compare = false;
    size_t skip = 0;                 // frames left out at the start of each series of each file
    bool pairs = false;              // unlabelled lines are one task's of orrery_cluster
    std::vector<std::string> names;  // --name, the sides' of --compare, A's first
    // --fail-if: the verdicts ("slower", "faster") that end a comparison
    // with kProvenStatus; none by default.
    std::vector<std::string> failIf;
    // --export-FORMAT FILE, each written beside the output on standard output.
    std::vector<std::pair<const FormatRow*, std::string>> exports;
    std::string plot;                   // --plot: the picture's file, .svg or .png
    int plotWidth = 0, plotHeight = 0;  // --plot-size WxH; 0: the default
    std::vector<std::string> a, b;      // files; b only when comparing
};

// The exit status of a comparison that proved what --fail-if names.
constexpr int kProvenStatus = 3;

// The options, a row each (an --export-NAME for each format that exports);
// the usage and --help are made from them.
const cli::Table<Options>& optionTable();

// Parses the arguments after the program's name: -1 to go on with
// `options`, else the exit status to end with, once what --help or
// --version print is on `out` and what bad usage says is on `err`.
int parseOptions(const std::vector<std::string>& args, const char* version, Options* options,
                 std::FILE* out, std::FILE* err);

}  // namespace summary
