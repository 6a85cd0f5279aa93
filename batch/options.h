// What orrery_batch is asked to do: its options, read from its command line
// up to "--", and the program and arguments after it.
#pragma once

#include <string>
#include <vector>

namespace batch {

struct Options {
    double seconds = -1;                  // --seconds: turning this long, from the press; -1 unset
    long frames = -1;                     // --frames: this many redraws of the rank's own; -1 unset
    bool rankZeroOnly = false;            // --rank0-only: press in rank 0's window alone
    std::string shotDir;                  // --shot: save the window here before closing
    bool useDisplay = false;              // --use-display: DISPLAY as given, no server of its own
    double windowTimeout = 120;           // --window-timeout: for the window and its first redraw
    std::vector<std::string> serverArgs;  // --server-arg, each one word for Xvfb
    std::vector<std::string> program;     // PROGRAM [ARGUMENTS...]
};

// The usage line, without its newline.
extern const char kUsage[];

// Reads the arguments after the command's own name. False, with why in
// `*why` (one line, no newline), on bad usage.
bool parseOptions(const std::vector<std::string>& args, Options* o, std::string* why);

}  // namespace batch
