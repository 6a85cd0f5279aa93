// Reading timing lines back, through the reader of labelled output.
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "outside.h"
#include "proc/output.h"
#include "summary.h"

namespace summary {

namespace {

// The seconds of "Time Taken: <number>", where <number> is all that is
// left and is written as the viewer writes it ("%f"): digits, a point,
// digits. Hex, exponents, signs, inf and nan are not timing lines.
// The powers of ten that a double holds exactly.
constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool timing(const char* text, size_t size, double* seconds) {
    const size_t n = sizeof kTimingPrefix - 1;
    if (size < n || std::memcmp(text, kTimingPrefix, n) != 0) return false;
    size_t before = 0, after = 0, points = 0;
    // The digits as one whole number, while it is exact in a double.
    unsigned long long whole = 0;
    bool exact = true;
    for (size_t i = n; i < size; ++i) {
        const char c = text[i];
        if (c == '.' && points == 0) {
            points = 1;
        } else if (c >= '0' && c <= '9') {
            ++(points == 0 ? before : after);
            if (whole > (1ULL << 53) / 10) exact = false;
            whole = whole * 10 + static_cast<unsigned>(c - '0');
        } else {
            return false;
        }
    }
    if (before == 0 || after == 0) return false;
    // Two exact doubles divided are rounded once, as strtod rounds the
    // decimal: the same number. Beyond that, strtod itself.
    if (exact && whole <= (1ULL << 53) && after < std::size(kExactTens))
        *seconds = static_cast<double>(whole) / kExactTens[after];
    else
        *seconds = std::strtod(std::string(text + n, size - n).c_str(), nullptr);
    return std::isfinite(*seconds) && *seconds <= kLongestFrame;
}

bool timing(const std::string& text, double* seconds) {
    return timing(text.data(), text.size(), seconds);
}

}  // namespace

Reading::Reading() : reader_(labels::everyForm(), labels::everyNotice()) {}

void Reading::take(const labels::Item& item) {
    double v = 0;
    switch (item.kind) {
        case labels::Item::Kind::Unlabelled:
            if (timing(item.text, &v))
                parsed_.unlabelled.lines.push_back(v);
            else
                ++parsed_.unreadable;
            return;
        case labels::Item::Kind::Line:
            // The timing lines are the ranks' standard output.
            if (!item.err && timing(item.text, &v))
                parsed_.ranks[static_cast<int>(item.rank)].lines.push_back(v);
            else
                ++parsed_.unreadable;
            return;
        case labels::Item::Kind::Notice:
        case labels::Item::Kind::Unfinished:
            ++parsed_.unreadable;
            return;
    }
}

void Reading::line(const char* text, size_t n) {
    // A plain timing line, which no label, notice or piece can be part of
    // unless a split line waits for its rest: read as it stands.
    double v = 0;
    if (!reader_.holding() && timing(text, n, &v)) {
        parsed_.unlabelled.lines.push_back(v);
        return;
    }
    line(std::string(text, n));
}

void Reading::line(const std::string& text) {
    std::string line = text;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    reader_.line(line, [this](const labels::Item& item) { take(item); });
}

Parsed Reading::finish() {
    reader_.finish([this](const labels::Item& item) { take(item); });
    return std::move(parsed_);  // the reading is over: what it read is handed on, not copied
}

namespace {

// What is read, cut into lines for a Reading: at most kLongestLine bytes
// of a line are held, and a longer one is passed on as unreadable.
class Lines {
public:
    explicit Lines(Reading* r) : r_(r) {}
    void feed(const char* p, size_t n) {
        while (n > 0) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
            const size_t part = nl != nullptr ? static_cast<size_t>(nl - p) : n;
            if (nl != nullptr && line_.empty() && !overlong_ && part <= kLongestLine) {
                // A whole line in what was read: passed on where it is.
                if (part > 0) r_->line(p, part > 0 && p[part - 1] == '\r' ? part - 1 : part);
                p += part + 1;
                n -= part + 1;
                continue;
            }
            take(p, part);
            if (nl == nullptr) return;
            end();
            p += part + 1;
            n -= part + 1;
        }
    }
    // A last line without its newline still counts.
    void finish() {
        if (!line_.empty() || overlong_) end();
    }

private:
    void take(const char* p, size_t n) {
        if (overlong_) return;
        if (line_.size() + n > kLongestLine) {
            overlong_ = true;
            line_.clear();
            return;
        }
        line_.append(p, n);
    }
    void end() {
        if (overlong_)
            r_->unreadableLine();
        else if (!line_.empty())
            r_->line(line_);
        line_.clear();
        overlong_ = false;
    }

    Reading* r_;
    std::string line_;
    bool overlong_ = false;
};

}  // namespace

bool readStream(std::FILE* in, Parsed* out) {
    Reading r;
    // A plain file says how many lines it can hold at most: as many as
    // timing lines of the viewers' length ("Time Taken: 0.002697\n") fit.
    struct stat st {};
    constexpr size_t kShortestTimingLine = sizeof kTimingPrefix - 1 + sizeof "0.000000";
    if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        r.expect(static_cast<size_t>(st.st_size) / kShortestTimingLine + 1);
    Lines lines(&r);
    char buf[65536];
    size_t n = std::fread(buf, 1, sizeof buf, in);
    // A byte order mark, which some editors put before UTF-8 text, is no
    // part of the first line.
    constexpr char kMark[] = "\xEF\xBB\xBF";
    const size_t mark = n >= 3 && std::memcmp(buf, kMark, 3) == 0 ? 3 : 0;
    if (n > 0) lines.feed(buf + mark, n - mark);
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) lines.feed(buf, n);
    if (std::ferror(in) != 0) return false;
    lines.finish();
    *out = r.finish();
    // Room expected for plain lines that were a job's labelled ones goes.
    if (out->unlabelled.lines.empty()) out->unlabelled.lines.shrink_to_fit();
    return true;
}

long rankInName(const std::string& file) {
    if (file == "-") return -1;
    std::string name = proc::baseOf(file);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    size_t digits = 0;
    while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[name.size() - 1 - digits])))
        ++digits;
    if (digits == 0 || digits > 7) return -1;
    return std::strtol(name.c_str() + name.size() - digits, nullptr, 10);
}

void asRank(Parsed* p, long rank) {
    if (rank < 0 || p->unlabelled.lines.empty()) return;
    std::vector<double>& into = p->ranks[static_cast<int>(rank)].lines;
    into.insert(into.end(), p->unlabelled.lines.begin(), p->unlabelled.lines.end());
    p->unlabelled.lines.clear();
    p->unlabelled.lines.shrink_to_fit();
}

bool hasTiming(const Parsed& p) {
    if (!p.unlabelled.lines.empty()) return true;
    for (const auto& [rank, series] : p.ranks)
        if (!series.lines.empty()) return true;
    return false;
}

}  // namespace summary
