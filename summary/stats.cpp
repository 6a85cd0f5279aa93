// The statistics of a series of frame times, and the series of a run.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "outside.h"
#include "summary.h"

namespace summary {

namespace {

// Order statistics of a series without a copy of it, and without moving a
// frame: the frames in range are counted into kBuckets buckets of equal
// width (a bucket's number grows with the value, as rounding keeps it), the
// bucket that holds the wanted rank becomes the range, and once no more
// than kFewEnough values are left in it they alone are copied and selected
// among. For frames spread as frames are, one pass counts and one collects;
// a range that will not narrow (kDeepest levels) is selected among whole.
constexpr size_t kBuckets = size_t{1} << 16;
constexpr size_t kFewEnough = size_t{1} << 16;
constexpr int kDeepest = 8;

// A rank (from 0, among the values in the range) and where its value goes.
struct Wanted {
    size_t rank;
    double* value;
};

// Sets each wanted value to the one of that rank among f(x) for the `inRange`
// values x whose f(x) is within [lo, hi]. `wanted` is in order of rank.
template <class F>
void select(const std::vector<double>& values, const F& f, double lo, double hi, size_t inRange,
            const std::vector<Wanted>& wanted, int depth) {
    if (wanted.empty()) return;
    auto within = [lo, hi](double y) { return y >= lo && y <= hi; };
    const double scale = static_cast<double>(kBuckets) / (hi - lo);
    if (!(lo < hi)) {
        for (const Wanted& w : wanted) *w.value = lo;
        return;
    }
    if (inRange <= kFewEnough || depth >= kDeepest || !std::isfinite(scale) || !(scale > 0)) {
        std::vector<double> few;
        few.reserve(inRange);
        for (const double x : values)
            if (const double y = f(x); within(y)) few.push_back(y);
        if (few.empty()) return;  // none in range: values that compare with nothing (NaN)
        size_t from = 0;
        for (const Wanted& w : wanted) {
            const size_t k = std::min(w.rank, few.size() - 1);
            std::nth_element(few.begin() + static_cast<long>(from),
                             few.begin() + static_cast<long>(k), few.end());
            *w.value = few[k];
            from = k;
        }
        return;
    }
    auto bucketOf = [lo, scale](double y) {
        return std::min(static_cast<size_t>((y - lo) * scale), kBuckets - 1);
    };
    std::vector<size_t> count(kBuckets, 0);
    for (const double x : values)
        if (const double y = f(x); within(y)) ++count[bucketOf(y)];
    // The buckets that hold a wanted rank, each with its ranks within it.
    struct Target {
        size_t bucket;
        std::vector<Wanted> wanted;
        std::vector<double> few;
        double low = std::numeric_limits<double>::infinity(), high = -low;
    };
    std::vector<Target> targets;
    size_t bucket = 0, below = 0;
    for (const Wanted& w : wanted) {
        while (bucket + 1 < kBuckets && below + count[bucket] <= w.rank) below += count[bucket++];
        if (targets.empty() || targets.back().bucket != bucket) targets.push_back({bucket, {}, {}});
        targets.back().wanted.push_back({w.rank - below, w.value});
    }
    for (Target& t : targets)
        if (count[t.bucket] <= kFewEnough) t.few.reserve(count[t.bucket]);
    for (const double x : values) {
        const double y = f(x);
        if (!within(y)) continue;
        const size_t b = bucketOf(y);
        for (Target& t : targets) {
            if (t.bucket != b) continue;
            if (count[b] <= kFewEnough) t.few.push_back(y);
            t.low = std::min(t.low, y);
            t.high = std::max(t.high, y);
        }
    }
    for (Target& t : targets) {
        if (count[t.bucket] > kFewEnough) {
            select(values, f, t.low, t.high, count[t.bucket], t.wanted, depth + 1);
            continue;
        }
        size_t from = 0;
        for (const Wanted& w : t.wanted) {
            std::nth_element(t.few.begin() + static_cast<long>(from),
                             t.few.begin() + static_cast<long>(w.rank), t.few.end());
            *w.value = t.few[w.rank];
            from = w.rank;
        }
    }
}

// The values of the given ranks (in order) among f(x) over all values.
template <class F>
void orderStatistics(const std::vector<double>& values, const F& f, const std::vector<Wanted>& wanted) {
    if (values.empty()) return;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const double x : values) {
        const double y = f(x);
        lo = std::min(lo, y);
        hi = std::max(hi, y);
    }
    select(values, f, lo, hi, values.size(), wanted, 0);
}

double itself(double x) { return x; }

// The median of f(x) over values: the middle one, or the mean of the two
// middle ones of an even count.
template <class F>
double medianOf(const std::vector<double>& values, const F& f) {
    const size_t n = values.size(), mid = n / 2;
    double lower = 0, upper = 0;
    if (n % 2 == 1) {
        orderStatistics(values, f, {{mid, &upper}});
        return upper;
    }
    orderStatistics(values, f, {{mid - 1, &lower}, {mid, &upper}});
    return (lower + upper) / 2;
}

}  // namespace

Stats describe(const std::vector<double>& values) {
    Stats s;
    s.frames = values.size();
    if (values.empty()) return s;
    const size_t n = values.size();
    auto rankOf = [n](double p) {
        const size_t k = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(n)));
        return std::max<size_t>(k, 1) - 1;
    };
    s.min = *std::min_element(values.begin(), values.end());
    s.max = *std::max_element(values.begin(), values.end());
    // Summed in long double, so that the order the frames come in changes
    // no digit that a double shows.
    const long double sum = std::accumulate(values.begin(), values.end(), 0.0L);
    s.mean = static_cast<double>(sum / static_cast<long double>(n));
    long double squares = 0;
    for (const double v : values) squares += (v - s.mean) * static_cast<long double>(v - s.mean);
    s.stddev = n > 1 ? static_cast<double>(std::sqrt(squares / static_cast<long double>(n - 1)))
                     : kUndefined;
    // The middle (both middles of an even count), p90 and p99 at once, in
    // order of rank.
    const size_t mid = n / 2;
    double lower = 0, upper = 0;
    std::vector<std::pair<size_t, double*>> ranks = {{mid, &upper}, {rankOf(90), &s.p90}, {rankOf(99), &s.p99}};
    if (n % 2 == 0) ranks.push_back({mid - 1, &lower});
    std::sort(ranks.begin(), ranks.end());
    std::vector<Wanted> wanted;
    for (const auto& [rank, value] : ranks) wanted.push_back({rank, value});
    orderStatistics(values, itself, wanted);
    s.median = n % 2 == 1 ? upper : (lower + upper) / 2;
    s.rate = s.mean > 0 ? 1.0 / s.mean : kUndefined;
    return s;
}

size_t outliers(const std::vector<double>& frames, double median, double* farthest) {
    if (frames.size() < kOutliersFewest) return 0;
    // The farthest first; then the median of every frame's distance from
    // the median, which is the deviation.
    double most = median;
    for (const double x : frames)
        if (std::fabs(x - median) > std::fabs(most - median)) most = x;
    auto distance = [median](double x) { return std::fabs(x - median); };
    const double deviation = medianOf(frames, distance);
    if (!(deviation > 0)) return 0;
    size_t n = 0;
    for (const double x : frames) n += 0.6745 * distance(x) / deviation > kOutlierScore;
    if (farthest != nullptr && n > 0) *farthest = most;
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
    return seriesOf(Parsed(p), unpaired);
}

std::vector<Named> seriesOf(Parsed&& p, size_t* unpaired) {
    std::vector<Named> out;
    size_t left = 0;
    auto pairsOf = [&out, &left](std::vector<double>* lines, const std::string& name, int rank) {
        Pairs pairs = pairUp(*lines);
        *lines = std::vector<double>();  // its halves hold it now
        left += pairs.unpaired;
        out.push_back({name + " whole call", rank, std::move(pairs.whole)});
        out.push_back({name + " swap only", rank, std::move(pairs.swap)});
    };
    if (p.unlabelledPairs && !p.unlabelled.lines.empty())
        pairsOf(&p.unlabelled.lines, kClusterProgram, -1);
    else if (!p.unlabelled.lines.empty() || p.ranks.empty())
        out.push_back({kSingleProgram, -1, std::move(p.unlabelled.lines)});
    for (auto& [rank, series] : p.ranks)
        pairsOf(&series.lines, "rank " + std::to_string(rank), rank);
    if (unpaired != nullptr) *unpaired = left;
    return out;
}

std::vector<std::pair<std::string, size_t>> slowStarts(const Parsed& p) {
    std::vector<std::pair<std::string, size_t>> out;
    auto pairsOf = [&out](const std::vector<double>& lines, const std::string& name) {
        Pairs pairs = pairUp(lines);
        out.emplace_back(name + " whole call", slowStart(pairs.whole));
        out.emplace_back(name + " swap only", slowStart(pairs.swap));
    };
    if (p.unlabelledPairs && !p.unlabelled.lines.empty())
        pairsOf(p.unlabelled.lines, kClusterProgram);
    else if (!p.unlabelled.lines.empty() || p.ranks.empty())
        out.emplace_back(kSingleProgram, slowStart(p.unlabelled.lines));
    for (const auto& [rank, series] : p.ranks)
        pairsOf(series.lines, "rank " + std::to_string(rank));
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
    const double median = sampledMedian(lines, 0);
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

Summary summarize(std::vector<Parsed> runs, bool inOrder) {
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
    std::vector<Named> named = seriesOf(std::move(all), &s.unpaired);
    for (Named& n : named) {
        SeriesStats series{n.name, n.rank, {}, {}, 0, 0};
        series.stats = describe(n.values);
        series.outliers = outliers(n.values, series.stats.median, &series.farthest);
        if (inOrder) series.times = std::move(n.values);
        n.values = std::vector<double>();
        s.series.push_back(std::move(series));
    }
    return s;
}

}  // namespace summary
