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
        // Open MPI's --tag-output: "[job,r]<stdout>:" in 4.1, with a space
        // after it in 5.0.
        static const std::string tag = "]<stdout>:";
        if (line[at] != ',') return false;
        ++at;
        if (!rankAt(line, &at, rank) || line.compare(at, tag.size(), tag) != 0) return false;
        at += tag.size();
        if (at < line.size() && line[at] == ' ') ++at;
        *rest = line.substr(at);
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

std::vector<Named> seriesOf(const Parsed& p, size_t* unpaired) {
    std::vector<Named> out;
    size_t left = 0;
    if (!p.unlabelled.lines.empty() || p.ranks.empty())
        out.push_back({"orrery_single", -1, p.unlabelled.lines});
    for (const auto& [rank, series] : p.ranks) {
        const Pairs pairs = pairUp(series.lines);
        left += pairs.unpaired;
        out.push_back({"rank " + std::to_string(rank) + " whole call", rank, pairs.whole});
        out.push_back({"rank " + std::to_string(rank) + " swap only", rank, pairs.swap});
    }
    if (unpaired != nullptr) *unpaired = left;
    return out;
}

namespace {

double medianOf(std::vector<double> v) { return describe(std::move(v)).median; }

// A small, fixed generator, so that an interval is the same on every machine.
struct SplitMix {
    unsigned long long state;
    unsigned long long next() {
        unsigned long long z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

std::vector<double> resample(const std::vector<double>& v, SplitMix* g) {
    std::vector<double> out(v.size());
    for (double& x : out) x = v[g->below(v.size())];
    return out;
}

}  // namespace

Comparison compare(const std::vector<double>& a, const std::vector<double>& b, unsigned seed,
                   int rounds) {
    Comparison c;
    if (a.empty() || b.empty()) return c;
    const double ma = medianOf(a);
    c.ratio = ma > 0 ? medianOf(b) / ma : 0;
    if (a.size() < 3 || b.size() < 3 || ma <= 0) return c;
    SplitMix g{seed};
    std::vector<double> ratios;
    ratios.reserve(static_cast<size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        const double ra = medianOf(resample(a, &g));
        if (ra > 0) ratios.push_back(medianOf(resample(b, &g)) / ra);
    }
    std::sort(ratios.begin(), ratios.end());
    const auto at = [&ratios](double q) {
        const double pos = q * static_cast<double>(ratios.size() - 1);
        return ratios[static_cast<size_t>(std::lround(pos))];
    };
    c.judged = !ratios.empty();
    if (!c.judged) return c;
    c.low = at(0.025);
    c.high = at(0.975);
    c.verdict = c.low > 1 ? "slower" : c.high < 1 ? "faster" : "no difference";
    return c;
}

}  // namespace summary
