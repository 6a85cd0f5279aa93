#include "relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "outside.h"
#include "proc/clock.h"
#include "proc/output.h"
#include "xkit.h"

namespace batch {

LineRelay::LineRelay(int fd) : fd_(fd) {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return;
    plain_ = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
    socket_ = S_ISSOCK(st.st_mode);
    if (plain_ || socket_) return;
    // A pipe, a FIFO, a terminal: opened anew, its flags the relay's alone.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    own_ = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

LineRelay::~LineRelay() {
    if (own_ >= 0) close(own_);
}

void LineRelay::take(const std::string& chunk) {
    // Only the new chunk is searched: what is held has no newline.
    const size_t end = chunk.rfind('\n');
    if (end == std::string::npos) {
        pending_ += chunk;
        if (pending_.size() >= kLongestHeld) queuePiece();
        send();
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
        if (!watched_.empty() && !seen_)
            seen_ = std::string_view(whole).substr(from, nl - from).find(watched_) !=
                    std::string_view::npos;
        from = nl + 1;
    }
    queue(whole);
    heldStartsLine_ = true;
    if (pending_.size() >= kLongestHeld) queuePiece();
    send();
}

void LineRelay::say(const std::string& line) {
    queue(line);
    send();
}

void LineRelay::queuePiece() {
    queue(pending_);
    pending_.clear();
    heldStartsLine_ = false;
}

void LineRelay::queue(const std::string& text) {
    if (text.empty()) return;
    atLineStart_ = text.back() == '\n';
    if (gone_) {
        if (!failure_.empty())
            for (const char c : text) lost_ += c == '\n';
        return;
    }
    // What went out is dropped now and then, not at every write.
    if (sent_ == queued_.size() || sent_ >= kLongestHeld * 16) {
        queued_.erase(0, sent_);
        sent_ = 0;
    }
    queued_ += text;
}

long LineRelay::writeSome(const char* data, size_t n) {
    if (socket_) {
        for (;;) {
            const ssize_t k = ::send(fd_, data, n, MSG_DONTWAIT);
            if (k >= 0) return k;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            if (errno == ENOTSOCK) break;  // not one after all
            return -1;
        }
    }
    const int fd = own_ >= 0 ? own_ : fd_;
    if (!plain_) {
        for (;;) {
            const ssize_t k = write(fd, data, n);
            if (k >= 0) return k;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return -1;
        }
    }
    // A plain file: where it stood before, so that what a failed write
    // leaves of the text is cut off again, unless something else wrote
    // there since.
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    const bool appends = flags >= 0 && (flags & O_APPEND) != 0;
    const off_t before = fstat(fd, &st) != 0 ? -1 : appends ? st.st_size : lseek(fd, 0, SEEK_CUR);
    size_t done = 0;
    if (proc::writeAll(fd, data, n, &done)) return static_cast<long>(n);
    const int error = errno;
    if (before >= 0 && done > 0 && fstat(fd, &st) == 0 &&
        st.st_size == before + static_cast<off_t>(done) && ftruncate(fd, before) == 0 && !appends)
        lseek(fd, before, SEEK_SET);
    errno = error;
    return -1;
}

void LineRelay::send() {
    while (!gone_ && sent_ < queued_.size()) {
        const long k = writeSome(queued_.data() + sent_, queued_.size() - sent_);
        if (k > 0) {
            sent_ += static_cast<size_t>(k);
            continue;
        }
        if (k == 0) return;  // the reader takes no more now
        if (errno == EPIPE) {
            gone_ = true;  // the reader left, by the user's choice
            queued_.clear();
            sent_ = 0;
            return;
        }
        lose(std::strerror(errno));
    }
}

void LineRelay::lose(const std::string& why) {
    failure_ = why;
    gone_ = true;
    for (size_t i = sent_; i < queued_.size(); ++i) lost_ += queued_[i] == '\n';
    queued_.clear();
    sent_ = 0;
}

void LineRelay::finish(double seconds) {
    queuePiece();
    const double end = proc::now() + seconds;
    send();
    while (!gone_ && sent_ < queued_.size() && proc::now() < end) {
        pollfd p{own_ >= 0 ? own_ : fd_, POLLOUT, 0};
        poll(&p, 1, 20);
        send();
    }
    if (!gone_ && sent_ < queued_.size())
        lose("its reader did not take it within " + std::to_string(static_cast<int>(seconds)) +
             " s");
}

}  // namespace batch
