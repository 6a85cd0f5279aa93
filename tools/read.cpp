// Reading timing lines back, through the reader of labelled output.
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "outside.h"
#include "summary.h"

namespace summary {

namespace {

// The seconds of "Time Taken: <number>", where <number> is all that is left.
bool timing(const std::string& text, double* seconds) {
    const size_t n = sizeof kTimingPrefix - 1;
    if (text.compare(0, n, kTimingPrefix) != 0 || text.size() == n) return false;
    const char* start = text.c_str() + n;
    if (!std::isdigit(static_cast<unsigned char>(*start)) && *start != '-') return false;
    char* end = nullptr;
    const double v = std::strtod(start, &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    *seconds = v;
    return true;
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

Parsed readText(const std::string& text) {
    Reading r;
    size_t from = 0;
    while (from < text.size()) {
        size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(from, nl - from);
        if (!line.empty()) r.line(line);
        from = nl + 1;
    }
    return r.finish();
}

bool hasTiming(const Parsed& p) { return !p.unlabelled.lines.empty() || !p.ranks.empty(); }

}  // namespace summary
