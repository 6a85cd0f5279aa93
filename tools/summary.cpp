#include "summary.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace summary {

namespace {

const char kPrefix[] = "Time Taken: ";

// The seconds of "Time Taken: <number>", where <number> is all that is left.
bool timing(const std::string& text, double* seconds) {
    const size_t n = sizeof kPrefix - 1;
    if (text.compare(0, n, kPrefix) != 0 || text.size() == n) return false;
    const char* start = text.c_str() + n;
    if (!std::isdigit(static_cast<unsigned char>(*start)) && *start != '-') return false;
    char* end = nullptr;
    const double v = std::strtod(start, &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    *seconds = v;
    return true;
}

}  // namespace

namespace {

// Digits at `at`, as a rank; `at` moves past them. False when none, or
// more than a rank can be.
bool rankAt(const std::string& s, size_t* at, long* rank) {
    const size_t from = *at;
    while (*at < s.size() && std::isdigit(static_cast<unsigned char>(s[*at]))) ++*at;
    if (*at == from || *at - from > 7) return false;
    *rank = std::strtol(s.c_str() + from, nullptr, 10);
    return true;
}

// The rank and the rest of a line labelled by a launcher, in any of the
// forms below; false for a line with no label.
bool labelled(const std::string& line, long* rank, std::string* rest) {
    size_t at = 0;
    if (!line.empty() && line[0] == '[') {
        at = 1;
        long first = 0;
        if (!rankAt(line, &at, &first) || at >= line.size()) return false;
        // MPICH's hydra, -l: "[r] ".
        if (line.compare(at, 2, "] ") == 0) {
            *rank = first;
            *rest = line.substr(at + 2);
            return true;
        }
        // Open MPI's --tag-output: "[job,r]<stdout>:".
        static const std::string tag = "]<stdout>:";
        if (line[at] != ',') return false;
        ++at;
        if (!rankAt(line, &at, rank) || line.compare(at, tag.size(), tag) != 0) return false;
        *rest = line.substr(at + tag.size());
        return true;
    }
    // srun -l: "r: ", padded with spaces to the widest rank.
    while (at < line.size() && line[at] == ' ') ++at;
    if (!rankAt(line, &at, rank) || line.compare(at, 2, ": ") != 0) return false;
    *rest = line.substr(at + 2);
    return true;
}

}  // namespace

void readLine(const std::string& raw, Parsed* into) {
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    double v = 0;
    if (timing(line, &v)) {
        into->unlabelled.lines.push_back(v);
        return;
    }
    long rank = 0;
    std::string rest;
    if (labelled(line, &rank, &rest) && timing(rest, &v)) {
        into->ranks[static_cast<int>(rank)].lines.push_back(v);
        return;
    }
    ++into->unreadable;
}

Parsed readText(const std::string& text) {
    Parsed p;
    size_t from = 0;
    while (from < text.size()) {
        size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(from, nl - from);
        if (!line.empty()) readLine(line, &p);
        from = nl + 1;
    }
    return p;
}

Stats describe(std::vector<double> values) {
    Stats s;
    s.frames = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    auto rank = [&values](double p) {
        const size_t k = static_cast<size_t>(std::ceil(p / 100.0 * values.size()));
        return values[std::max<size_t>(k, 1) - 1];
    };
    s.mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
    s.median = rank(50);
    s.p90 = rank(90);
    s.p99 = rank(99);
    s.max = values.back();
    s.rate = s.mean > 0 ? 1.0 / s.mean : 0;
    return s;
}

Pairs pairUp(const std::vector<double>& lines) {
    Pairs p;
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        p.swap.push_back(lines[i]);
        p.whole.push_back(lines[i + 1]);
    }
    p.unpaired = lines.size() % 2;
    return p;
}

}  // namespace summary
