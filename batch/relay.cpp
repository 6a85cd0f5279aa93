#include "relay.h"

#include <unistd.h>

#include <cerrno>

#include "outside.h"

namespace batch {

void LineRelay::take(const std::string& chunk) {
    // Only the new chunk is searched: what is held has no newline.
    const size_t end = chunk.rfind('\n');
    if (end == std::string::npos) {
        pending_ += chunk;
        if (pending_.size() >= kLongestHeld) passPiece();
        return;
    }
    // The complete lines in one write, so that a reader sees them whole.
    std::string whole = std::move(pending_);
    whole.append(chunk, 0, end + 1);
    pending_.assign(chunk, end + 1, std::string::npos);
    for (size_t from = 0; from < whole.size();) {
        const size_t nl = whole.find('\n', from);
        // The rest of a line passed on in pieces is no timing line.
        const bool lineStart = from > 0 || heldStartsLine_;
        if (lineStart && whole.compare(from, sizeof kTimingPrefix - 1, kTimingPrefix) == 0)
            ++timing_;
        from = nl + 1;
    }
    pass(whole);
    heldStartsLine_ = true;
    if (pending_.size() >= kLongestHeld) passPiece();
}

void LineRelay::passPiece() {
    pass(pending_);
    pending_.clear();
    heldStartsLine_ = false;
}

void LineRelay::finish() { passPiece(); }

void LineRelay::pass(const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nobody reads any more: the rest is lost with them
        done += static_cast<size_t>(n);
        atLineStart_ = text[done - 1] == '\n';
    }
}

}  // namespace batch
