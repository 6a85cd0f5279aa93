// The program's output passed on whole, line by line, and its timing lines
// counted on the way. A line longer than kLongestHeld is passed on in
// pieces as it comes, so that what is held, and the time spent on each
// chunk, stay bounded however the program writes.
#pragma once

#include <cstddef>
#include <string>

namespace batch {

// The most of a line held back for its end.
constexpr size_t kLongestHeld = 4096;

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
    // What is held, passed on as it is: the start of a long line.
    void passPiece();

    int fd_;
    std::string pending_;         // the start of a line, waiting for its end
    bool heldStartsLine_ = true;  // it starts a line, not the rest of a piece
    long timing_ = 0;
    bool atLineStart_ = true;
};

}  // namespace batch
