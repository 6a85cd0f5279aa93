// The program's output passed on whole, line by line, and its timing lines
// counted on the way. A plain file that a write could not finish (a full
// disk) is cut back to the end of the last line passed on whole, so that
// it never ends in half a line. A line longer than kLongestHeld is passed on in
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

    // A write that failed (no space left, an I/O error): its errno, 0 while
    // none has. From then on nothing more is written, so that what was
    // passed on has no gap, and the lines not passed on are counted. A
    // reader that left (EPIPE) is no failure: its lines are not counted.
    int failure() const { return failure_; }
    long linesLost() const { return lost_; }

private:
    void pass(const std::string& text);
    // What is held, passed on as it is: the start of a long line.
    void passPiece();

    int fd_;
    std::string pending_;         // the start of a line, waiting for its end
    bool heldStartsLine_ = true;  // it starts a line, not the rest of a piece
    long timing_ = 0;
    bool atLineStart_ = true;
    int failure_ = 0;
    bool gone_ = false;  // the reader left
    long lost_ = 0;
};

}  // namespace batch
