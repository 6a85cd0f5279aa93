#include "relay.h"

#include <unistd.h>

#include <cerrno>

#include "outside.h"

namespace batch {

void LineRelay::take(const std::string& chunk) {
    pending_ += chunk;
    const size_t end = pending_.rfind('\n');
    if (end == std::string::npos) return;
    // The complete lines in one write, so that a reader sees them whole.
    const std::string whole = pending_.substr(0, end + 1);
    pending_.erase(0, end + 1);
    for (size_t from = 0; from < whole.size();) {
        const size_t nl = whole.find('\n', from);
        if (whole.compare(from, sizeof kTimingPrefix - 1, kTimingPrefix) == 0) ++timing_;
        from = nl + 1;
    }
    pass(whole);
}

void LineRelay::finish() {
    pass(pending_);
    pending_.clear();
}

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
