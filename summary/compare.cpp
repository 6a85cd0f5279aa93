// Two groups of runs compared, series by series, by their run medians.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "summary.h"

namespace summary {

namespace {

// How many ways the rank-sum statistic U of m against n values takes each
// value 0..m*n under the null: the coefficients of the Gaussian binomial
// [m+n choose m]_q, built factor by factor as (1 - q^(n+i)) / (1 - q^i).
std::vector<double> rankSumCounts(size_t m, size_t n) {
    std::vector<double> c(m * n + 1, 0.0);
    c[0] = 1;
    for (size_t i = 1; i <= m; ++i) {
        for (size_t u = c.size(); u-- > n + i;) c[u] -= c[u - n - i];
        for (size_t u = i; u < c.size(); ++u) c[u] += c[u - i];
    }
    return c;
}

// The number k of the smallest (and largest) pairwise differences that the
// interval leaves out on each side: the largest k with P(U < k) at most
// half of 1 - confidence (2.5% for a 95% interval). 0 means no interval
// reaches that confidence.
size_t countExcluded(size_t m, size_t n, double confidence) {
    const double tail = (1 - confidence) / 2 * (1 + 1e-9);  // 0.05 / 2 is not quite 0.025
    const std::vector<double> c = rankSumCounts(m, n);
    double total = 0;
    for (const double x : c) total += x;
    size_t k = 0;
    double below = 0;  // the count of U < k
    while (k < c.size() && (below + c[k]) / total <= tail) below += c[k++];
    return k;
}

// The same few group sizes and levels come back for every series of a
// comparison (and in every trial of a simulation): each is counted once.
size_t excluded(size_t m, size_t n, double confidence) {
    static std::map<std::tuple<size_t, size_t, double>, size_t> counted;
    const auto key = std::make_tuple(m, n, confidence);
    const auto found = counted.find(key);
    if (found != counted.end()) return found->second;
    return counted[key] = countExcluded(m, n, confidence);
}

}  // namespace

size_t runsNeeded(double percent) {
    size_t n = 1;
    while (excluded(n, n, percent / 100) == 0) ++n;
    return n;
}

Comparison compare(const std::vector<double>& a, const std::vector<double>& b, double percent) {
    Comparison c;
    // Each side's logarithms once, not once for every pair.
    const auto logsOf = [](const std::vector<double>& v) {
        std::vector<double> l;
        for (const double x : v)
            if (x > 0) l.push_back(std::log(x));
        return l;
    };
    // The difference in seconds, whatever the medians: every b_j - a_i.
    std::vector<double> raw;
    raw.reserve(a.size() * b.size());
    for (const double x : a)
        for (const double y : b) raw.push_back(y - x);
    const size_t k = a.empty() || b.empty() ? 0 : excluded(a.size(), b.size(), percent / 100);
    if (!raw.empty()) {
        std::sort(raw.begin(), raw.end());
        const size_t m = raw.size() / 2;
        c.shift = raw.size() % 2 ? raw[m] : (raw[m - 1] + raw[m]) / 2;
        c.base = describe(a).median;
        if (k > 0) {
            c.shiftLow = raw[k - 1];
            c.shiftHigh = raw[raw.size() - k];
        }
    }
    const std::vector<double> la = logsOf(a), lb = logsOf(b);
    // A median of 0 s is below the lines' resolution (a microsecond): no
    // ratio to it or from it exists, however many runs there are.
    if (la.size() != a.size() || lb.size() != b.size()) {
        c.unjudged = "a run median of 0 s (below the timing lines' microsecond): no ratio";
        return c;
    }
    std::vector<double> d;  // log(b_j / a_i), every pair
    d.reserve(la.size() * lb.size());
    for (const double x : la)
        for (const double y : lb) d.push_back(y - x);
    if (d.empty()) return c;
    std::sort(d.begin(), d.end());
    const size_t mid = d.size() / 2;
    c.ratio = std::exp(d.size() % 2 ? d[mid] : (d[mid - 1] + d[mid]) / 2);
    if (k == 0) return c;
    c.judged = true;
    c.low = std::exp(d[k - 1]);
    c.high = std::exp(d[d.size() - k]);
    c.verdict = c.low > 1 ? "slower" : c.high < 1 ? "faster" : "no difference proven";
    return c;
}

namespace {

// Each run's median and frame times, by series name, and the names in the
// order first met.
struct RunMedians {
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> of;
    std::map<std::string, std::vector<std::vector<double>>> times;
};

RunMedians runMedians(const std::vector<Parsed>& runs) {
    RunMedians m;
    for (const Parsed& p : runs)
        for (const Named& n : seriesOf(p)) {
            if (n.values.empty()) continue;
            std::vector<double>& v = m.of[n.name];
            if (v.empty()) m.order.push_back(n.name);
            v.push_back(describe(n.values).median);
            m.times[n.name].push_back(n.values);
        }
    return m;
}

}  // namespace

std::vector<SeriesComparison> compareRuns(const std::vector<Parsed>& a,
                                          const std::vector<Parsed>& b, double confidence) {
    const RunMedians ma = runMedians(a), mb = runMedians(b);
    std::vector<SeriesComparison> out;
    for (const std::string& name : ma.order) {
        const auto in = mb.of.find(name);
        if (in == mb.of.end()) continue;
        const std::vector<double>& va = ma.of.at(name);
        out.push_back({name, va, in->second, compare(va, in->second, confidence),
                       confidence, ma.times.at(name), mb.times.at(name)});
    }
    return out;
}

std::string levelText(double percent) {
    char text[16];
    std::snprintf(text, sizeof text, "%g", percent);
    return text;
}

std::string sideName(const std::vector<std::string>& files) {
    if (files.empty()) return "";
    std::string common = files[0];
    for (const std::string& f : files) {
        size_t n = 0;
        while (n < common.size() && n < f.size() && common[n] == f[n]) ++n;
        common.resize(n);
    }
    if (files.size() > 1)
        while (!common.empty() &&
               std::string("0123456789-_. ").find(common.back()) != std::string::npos)
            common.pop_back();
    if (common.empty() || common.back() == '/') return files[0];
    return common;
}

double sampledMedian(const std::vector<double>& frames, size_t from) {
    const size_t n = frames.size() > from ? frames.size() - from : 0;
    if (n == 0) return kUndefined;
    const size_t step = (n + kMostSampled - 1) / kMostSampled;
    std::vector<double> sample;
    sample.reserve(n / step + 1);
    for (size_t i = from; i < frames.size(); i += step) sample.push_back(frames[i]);
    return describe(std::move(sample)).median;
}

size_t slowStart(const std::vector<double>& frames) {
    if (frames.size() < kSlowFewest) return 0;
    const double usual = sampledMedian(frames, kSlowCounted);
    size_t n = 0;
    while (n < kSlowCounted && frames[n] > kSlowStart * usual) ++n;
    return n;
}

}  // namespace summary
