// The statistics of a series of frame times, and the series of a run.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "outside.h"
#include "summary.h"

namespace summary {

Stats describe(std::vector<double> values) {
    Stats s;
    s.frames = values.size();
    if (values.empty()) return s;
    const size_t n = values.size();
    // The order statistics by selection, each in what the one before left
    // unsorted above it: the same frames a sort would give, without one.
    auto at = [&values](size_t k, size_t from) {
        std::nth_element(values.begin() + static_cast<long>(from),
                         values.begin() + static_cast<long>(k), values.end());
        return values[k];
    };
    auto rankOf = [n](double p) {
        const size_t k = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(n)));
        return std::max<size_t>(k, 1) - 1;
    };
    s.min = *std::min_element(values.begin(), values.end());
    s.max = *std::max_element(values.begin(), values.end());
    // Summed in long double, so that the order the frames come in (which a
    // sort no longer sets) changes no digit that a double shows.
    const long double sum = std::accumulate(values.begin(), values.end(), 0.0L);
    s.mean = static_cast<double>(sum / static_cast<long double>(n));
    long double squares = 0;
    for (const double v : values) squares += (v - s.mean) * static_cast<long double>(v - s.mean);
    s.stddev = n > 1 ? static_cast<double>(std::sqrt(squares / static_cast<long double>(n - 1)))
                     : kUndefined;
    const size_t mid = n / 2, k90 = rankOf(90), k99 = rankOf(99);
    const double upper = at(mid, 0);
    // The lower middle of an even count is the largest below the upper.
    const double lower =
        n % 2 == 1 ? upper : *std::max_element(values.begin(), values.begin() + static_cast<long>(mid));
    s.median = n % 2 == 1 ? upper : (lower + upper) / 2;
    s.p90 = k90 >= mid ? at(k90, mid) : at(k90, 0);
    s.p99 = k99 >= k90 ? at(k99, k90) : at(k99, 0);
    s.rate = s.mean > 0 ? 1.0 / s.mean : kUndefined;
    return s;
}

namespace {

// The median of values, which it reorders.
double medianOf(std::vector<double>* v) {
    const size_t n = v->size(), mid = n / 2;
    std::nth_element(v->begin(), v->begin() + static_cast<long>(mid), v->end());
    const double upper = (*v)[mid];
    if (n % 2 == 1) return upper;
    return (*std::max_element(v->begin(), v->begin() + static_cast<long>(mid)) + upper) / 2;
}

}  // namespace

size_t outliers(const std::vector<double>& frames, double* farthest) {
    if (frames.size() < kOutliersFewest) return 0;
    std::vector<double> v = frames;
    const double median = medianOf(&v);
    for (double& x : v) x = std::fabs(x - median);
    const double deviation = medianOf(&v);
    if (!(deviation > 0)) return 0;
    size_t n = 0;
    double most = 0;
    for (const double x : frames) {
        const double distance = std::fabs(x - median);
        if (0.6745 * distance / deviation <= kOutlierScore) continue;
        ++n;
        if (distance > std::fabs(most - median) || n == 1) most = x;
    }
    if (farthest != nullptr) *farthest = most;
    return n;
}

// A redraw's lines are the swap's, then the whole call's.
static_assert(kClusterLinesPerRedraw == 2, "a pair is the swap's line and the whole call's");
constexpr size_t kPerPair = kClusterLinesPerRedraw;

Pairs pairUp(const std::vector<double>& lines) {
    Pairs p;
    for (size_t i = 0; i + 1 < lines.size(); i += kPerPair) {
        p.swap.push_back(lines[i]);
        p.whole.push_back(lines[i + 1]);
    }
    p.unpaired = lines.size() % kPerPair;
    return p;
}

std::vector<Named> seriesOf(const Parsed& p, size_t* unpaired) {
    std::vector<Named> out;
    size_t left = 0;
    if (p.unlabelledPairs && !p.unlabelled.lines.empty()) {
        const Pairs pairs = pairUp(p.unlabelled.lines);
        left += pairs.unpaired;
        out.push_back({std::string(kClusterProgram) + " whole call", -1, pairs.whole});
        out.push_back({std::string(kClusterProgram) + " swap only", -1, pairs.swap});
    } else if (!p.unlabelled.lines.empty() || p.ranks.empty()) {
        out.push_back({"orrery_single", -1, p.unlabelled.lines});
    }
    for (const auto& [rank, series] : p.ranks) {
        const Pairs pairs = pairUp(series.lines);
        left += pairs.unpaired;
        out.push_back({"rank " + std::to_string(rank) + " whole call", rank, pairs.whole});
        out.push_back({"rank " + std::to_string(rank) + " swap only", rank, pairs.swap});
    }
    if (unpaired != nullptr) *unpaired = left;
    return out;
}

bool looksLikePairs(const std::vector<double>& lines) {
    constexpr size_t kFewest = 8;
    constexpr double kShorter = 3;
    const size_t pairs = lines.size() / kPerPair;
    if (pairs < kFewest) return false;
    size_t alike = 0;
    for (size_t i = 0; i + 1 < lines.size(); i += kPerPair)
        alike += lines[i] * kShorter < lines[i + 1];
    return alike * 10 >= pairs * 9;
}

bool looksLikeMixedRanks(const std::vector<double>& lines) {
    constexpr size_t kFewest = 20, kFewestLong = 8;
    constexpr double kLonger = 3;
    if (lines.size() < kFewest || looksLikePairs(lines)) return false;
    std::vector<double> v = lines;
    const double median = medianOf(&v);
    size_t longer = 0;
    for (const double x : lines) longer += x > kLonger * median;
    return longer >= kFewestLong &&
           static_cast<double>(longer) >= kMixedLongShare * static_cast<double>(lines.size());
}

Parsed skipFrames(Parsed p, size_t frames) {
    auto drop = [&p](std::vector<double>* v, size_t lines, size_t perFrame) {
        const size_t n = std::min(lines, v->size());
        v->erase(v->begin(), v->begin() + static_cast<long>(n));
        p.skipped += n / perFrame;
    };
    const size_t unlabelled = p.unlabelledPairs ? kPerPair : 1;
    drop(&p.unlabelled.lines, unlabelled * frames, unlabelled);
    for (auto& [rank, series] : p.ranks) drop(&series.lines, kPerPair * frames, kPerPair);
    return p;
}

Summary summarize(std::vector<Parsed> runs) {
    Parsed all;
    for (Parsed& p : runs) {
        const bool first = &p == &runs.front();
        all.unreadable += p.unreadable;
        all.unlabelledPairs = all.unlabelledPairs || p.unlabelledPairs;
        // The first run's frames become the series as they are; the others
        // are added to them, each freed once added.
        if (first) {
            all.unlabelled = std::move(p.unlabelled);
            all.ranks = std::move(p.ranks);
        } else {
            all.unlabelled.lines.insert(all.unlabelled.lines.end(), p.unlabelled.lines.begin(),
                                        p.unlabelled.lines.end());
            for (const auto& [rank, series] : p.ranks)
                all.ranks[rank].lines.insert(all.ranks[rank].lines.end(), series.lines.begin(),
                                             series.lines.end());
        }
        p = Parsed();
    }
    Summary s;
    s.unreadable = all.unreadable;
    std::vector<Named> named = seriesOf(all, &s.unpaired);
    all = Parsed();
    for (Named& n : named) {
        Stats stats = describe(n.values);
        s.series.push_back({n.name, n.rank, stats, std::move(n.values)});
        n.values = std::vector<double>();
    }
    return s;
}

}  // namespace summary
