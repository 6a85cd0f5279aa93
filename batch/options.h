// What orrery_batch is asked to do: its options, declared as a table and
// read from its command line up to "--", and the program and arguments
// after it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"

namespace batch {

struct Options {
    double seconds = -1;        // --seconds: turning this long, from the press; -1 unset
    long frames = -1;           // --frames: this many redraws of the rank's own; -1 unset
    bool rankZeroOnly = false;  // --rank0-only: press in rank 0's window alone
    std::string shotDir;        // --shot: save the window here before closing
    bool useDisplay = false;    // --use-display: DISPLAY as given, no server of its own
    // Their defaults are their rows' (options.cpp), taken as the parse starts.
    double windowTimeout = 0;             // --window-timeout: for the window and its first redraw
    double stallTimeout = 0;              // --stall-timeout: the longest wait for a timing line
    double closeTimeout = 0;              // --close-timeout: for the window to go once closed
    std::vector<std::string> serverArgs;  // --server-arg, each one word for Xvfb
    std::vector<std::string> program;     // PROGRAM [ARGUMENTS...]
};

// The wrapper's own failures (the X server, the window, the screenshot,
// the run, a launcher that cannot be asked), apart from every status a
// program may end with, as env and timeout keep theirs.
constexpr int kFailed = 125;

// The most --frames takes: twice as many timing lines (a pair per redraw)
// still count exactly.
constexpr long kMostFrames = 0x3fffffffffffffffL;

// The options, a row each; the usage and --help are made from them.
const cli::Table<Options>& optionTable();

// Reads the arguments after the command's own name: -1 to go on with
// `*o`, else the status to end with, once what --help or --version print
// is on `out` and what bad usage says ("orrery_batch: WHY" and the usage)
// is on `err`.
int parseOptions(const std::vector<std::string>& args, const char* version, Options* o,
                 std::FILE* out, std::FILE* err);

}  // namespace batch
