// Reading timing lines back, through the reader of labelled output.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "outside.h"
#include "summary.h"

namespace summary {

namespace {

// The seconds of "Time Taken: <number>", where <number> is all that is
// left and is written as the viewer writes it ("%f"): digits, a point,
// digits. Hex, exponents, signs, inf and nan are not timing lines.
bool timing(const std::string& text, double* seconds) {
    const size_t n = sizeof kTimingPrefix - 1;
    if (text.compare(0, n, kTimingPrefix) != 0) return false;
    size_t before = 0, after = 0, points = 0;
    for (size_t i = n; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && points == 0) {
            points = 1;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            ++(points == 0 ? before : after);
        } else {
            return false;
        }
    }
    if (before == 0 || after == 0) return false;
    *seconds = std::strtod(text.c_str() + n, nullptr);
    return std::isfinite(*seconds) && *seconds <= kLongestFrame;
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

void Reading::line(const std::string& text) {
    std::string line = text;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    reader_.line(line, [this](const labels::Item& item) { take(item); });
}

Parsed Reading::finish() {
    reader_.finish([this](const labels::Item& item) { take(item); });
    return parsed_;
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

Parsed readText(const std::string& text) {
    Reading r;
    Lines lines(&r);
    lines.feed(text.data(), text.size());
    lines.finish();
    return r.finish();
}

bool readStream(std::FILE* in, Parsed* out) {
    Reading r;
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
    return true;
}

long rankInName(const std::string& file) {
    if (file == "-") return -1;
    std::string name = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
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
