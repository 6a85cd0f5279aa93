#include "summary.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "viewer/outside.h"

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

Summary summarize(const std::vector<Parsed>& runs) {
    Parsed all;
    for (const Parsed& p : runs) {
        all.unlabelled.lines.insert(all.unlabelled.lines.end(), p.unlabelled.lines.begin(),
                                    p.unlabelled.lines.end());
        for (const auto& [rank, series] : p.ranks)
            all.ranks[rank].lines.insert(all.ranks[rank].lines.end(), series.lines.begin(),
                                         series.lines.end());
        all.unreadable += p.unreadable;
    }
    Summary s;
    s.unreadable = all.unreadable;
    for (const Named& n : seriesOf(all, &s.unpaired))
        s.series.push_back({n.name, n.rank, describe(n.values)});
    return s;
}

bool hasTiming(const Parsed& p) { return !p.unlabelled.lines.empty() || !p.ranks.empty(); }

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
// 95% interval leaves out on each side: the largest k with P(U < k) at most
// 2.5%. 0 means no interval reaches 95%.
size_t excluded(size_t m, size_t n) {
    const std::vector<double> c = rankSumCounts(m, n);
    double total = 0;
    for (const double x : c) total += x;
    size_t k = 0;
    double below = 0;  // the count of U < k
    while (k < c.size() && (below + c[k]) / total <= 0.025) below += c[k++];
    return k;
}

}  // namespace

Comparison compare(const std::vector<double>& a, const std::vector<double>& b) {
    Comparison c;
    std::vector<double> d;  // log(b_j / a_i), every pair
    for (const double x : a)
        for (const double y : b)
            if (x > 0 && y > 0) d.push_back(std::log(y) - std::log(x));
    if (d.empty()) return c;
    std::sort(d.begin(), d.end());
    const size_t mid = d.size() / 2;
    c.ratio = std::exp(d.size() % 2 ? d[mid] : (d[mid - 1] + d[mid]) / 2);
    if (d.size() != a.size() * b.size()) return c;  // a run median of 0: no test
    const size_t k = excluded(a.size(), b.size());
    if (k == 0) return c;
    c.judged = true;
    c.low = std::exp(d[k - 1]);
    c.high = std::exp(d[d.size() - k]);
    c.verdict = c.low > 1 ? "slower" : c.high < 1 ? "faster" : "no difference";
    return c;
}

namespace {

// Each run's median, by series name, and the names in the order first met.
struct RunMedians {
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> of;
};

RunMedians runMedians(const std::vector<Parsed>& runs) {
    RunMedians m;
    for (const Parsed& p : runs)
        for (const Named& n : seriesOf(p)) {
            if (n.values.empty()) continue;
            std::vector<double>& v = m.of[n.name];
            if (v.empty()) m.order.push_back(n.name);
            v.push_back(describe(n.values).median);
        }
    return m;
}

}  // namespace

std::vector<SeriesComparison> compareRuns(const std::vector<Parsed>& a,
                                          const std::vector<Parsed>& b) {
    const RunMedians ma = runMedians(a), mb = runMedians(b);
    std::vector<SeriesComparison> out;
    for (const std::string& name : ma.order) {
        const auto in = mb.of.find(name);
        if (in == mb.of.end()) continue;
        const std::vector<double>& va = ma.of.at(name);
        out.push_back({name, va, in->second, compare(va, in->second)});
    }
    return out;
}

}  // namespace summary
