// The program's output passed on whole, line by line, and its timing lines
// counted on the way.
#pragma once

#include <string>

namespace batch {

class LineRelay {
public:
    // Writes to the descriptor `fd`.
    explicit LineRelay(int fd) : fd_(fd) {}

    // Takes what the program wrote next; passes on each line it completes.
    void take(const std::string& chunk);
    // The program has ended: what is left without a newline goes out as it is.
    void finish();

    // Timing lines passed on so far.
    long timingLines() const { return timing_; }
    // What it wrote last ended a line (or it wrote nothing): a message
    // written now starts a line of its own.
    bool atLineStart() const { return atLineStart_; }

private:
    void pass(const std::string& text);

    int fd_;
    std::string pending_;  // the start of a line, waiting for its end
    long timing_ = 0;
    bool atLineStart_ = true;
};

}  // namespace batch
