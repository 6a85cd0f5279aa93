// The program's output passed on whole, line by line, and its timing lines
// counted on the way. A line longer than kLongestHeld is passed on in
// pieces as it comes, so that what is held, and the time spent on each
// chunk, stay bounded however the program writes.
//
// Nothing here waits for the reader: what it has not taken yet is queued
// and written as it takes it (a reader that stops reading, `| less`, a
// terminal held by Ctrl-S, never stops the loop that watches the time and
// the signals), up to kMostQueued, after which the caller stops taking the
// program's output and the program waits, as it would on a full pipe. A
// pipe, a FIFO or a terminal is written through a descriptor of the
// relay's own, opened on the same file without blocking, so that the
// descriptor the wrapper shares with others keeps its flags; a socket is
// sent to without waiting; a plain file is written as it is.
//
// A plain file that a write could not finish (a full disk) is cut back to
// the end of the last line passed on whole, so that it never ends in half a
// line.
#pragma once

#include <cstddef>
#include <string>

namespace batch {

// The most of a line held back for its end.
constexpr size_t kLongestHeld = 4096;
// The most queued for a reader that has not taken it yet.
constexpr size_t kMostQueued = size_t{1} << 20;

class LineRelay {
public:
    // Writes to the descriptor `fd`.
    explicit LineRelay(int fd);
    ~LineRelay();
    LineRelay(const LineRelay&) = delete;
    LineRelay& operator=(const LineRelay&) = delete;

    // Takes what the program wrote next; queues each line it completes, and
    // writes what the reader takes now.
    void take(const std::string& chunk);
    // Text of the wrapper's own, whole lines, queued after what came
    // before it.
    void say(const std::string& lines);
    // Writes what the reader takes now, without waiting.
    void send();
    // As much is queued as may be: take no more of the program's output.
    bool full() const { return queued_.size() - sent_ >= kMostQueued; }
    // The program has ended: what is left without a newline is queued as it
    // is, and what is queued goes out within `seconds`. What the reader has
    // not taken by then is counted as lost.
    void finish(double seconds);

    // Lines of the program's that hold `text` are looked for: seen() says
    // whether one came.
    void watchFor(const std::string& text) { watched_ = text; }
    bool seen() const { return seen_; }

    // Timing lines passed on so far (queued, in the order they came).
    long timingLines() const { return timing_; }
    // What it queued last ended a line (or it queued nothing): a message
    // queued now starts a line of its own.
    bool atLineStart() const { return atLineStart_; }

    // Why what was queued did not all reach the reader: a write that failed
    // (no space left, an I/O error: its errno's words, after which nothing
    // more is written, so that what was passed on has no gap), or a reader
    // that did not take it within finish's time ("" when all went out). A reader
    // that left (EPIPE) is no failure: its lines are not counted.
    const std::string& failure() const { return failure_; }
    long linesLost() const { return lost_; }

private:
    void queue(const std::string& text);
    // What is held, queued as it is: the start of a long line.
    void queuePiece();
    // Writes `n` bytes at `data` as far as the reader takes them without
    // waiting (or, to a plain file, at once): how many went; -1 on a
    // failure (errno set).
    long writeSome(const char* data, size_t n);
    // Counts what is still queued as lost, and drops it.
    void lose(const std::string& why);

    int fd_;
    int own_ = -1;          // a descriptor of its own on the same file, without blocking
    bool socket_ = false;   // sent to without waiting
    bool plain_ = false;    // a plain file: written at once, cut back on a failure
    std::string queued_;    // what the reader has not taken yet, from `sent_` on
    size_t sent_ = 0;
    std::string pending_;         // the start of a line, waiting for its end
    bool heldStartsLine_ = true;  // it starts a line, not the rest of a piece
    long timing_ = 0;
    bool atLineStart_ = true;
    std::string watched_;
    bool seen_ = false;
    std::string failure_;
    bool gone_ = false;  // the reader left, or a write failed: nothing more is written
    long lost_ = 0;
};

}  // namespace batch
