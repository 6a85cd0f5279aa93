#include "relay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "outside.h"
#include "proc/output.h"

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
    if (text.empty()) return;
    if (failure_ != 0 || gone_) {
        if (failure_ != 0)
            for (const char c : text) lost_ += c == '\n';
        return;
    }
    // Where a plain file stood before: what a failed write leaves of the
    // text is cut off again, unless something else wrote there since.
    struct stat st {};
    const bool plain = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    const int flags = fcntl(fd_, F_GETFL);
    const bool appends = flags >= 0 && (flags & O_APPEND) != 0;
    const off_t before = !plain ? -1 : appends ? st.st_size : lseek(fd_, 0, SEEK_CUR);
    size_t done = 0;
    if (proc::writeAll(fd_, text.data(), text.size(), &done)) {
        atLineStart_ = text.back() == '\n';
        return;
    }
    const int error = errno;
    if (error == EPIPE) {
        gone_ = true;
        return;
    }
    failure_ = error;
    if (before >= 0 && done > 0 && fstat(fd_, &st) == 0 &&
        st.st_size == before + static_cast<off_t>(done) && ftruncate(fd_, before) == 0 &&
        (appends || lseek(fd_, before, SEEK_SET) == before))
        done = 0;
    else if (done > 0)
        atLineStart_ = text[done - 1] == '\n';
    pass(text.substr(done));
}

}  // namespace batch
