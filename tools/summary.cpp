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

void readLine(const std::string& raw, Parsed* into) {
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    double v = 0;
    if (timing(line, &v)) {
        into->unlabelled.lines.push_back(v);
        return;
    }
    // "[rank] " as the launcher writes it.
    if (line.size() > 3 && line[0] == '[' && std::isdigit(static_cast<unsigned char>(line[1]))) {
        char* end = nullptr;
        const long rank = std::strtol(line.c_str() + 1, &end, 10);
        if (end[0] == ']' && end[1] == ' ' && rank <= 1000000 && timing(end + 2, &v)) {
            into->ranks[static_cast<int>(rank)].lines.push_back(v);
            return;
        }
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
