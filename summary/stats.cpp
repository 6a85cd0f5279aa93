// The statistics of a series of frame times, and the series of a run.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "outside.h"
#include "summary.h"

namespace summary {

namespace {

// The statistics of `values`, which it reorders.
Stats describeInPlace(std::vector<double>& values) {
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
        n % 2 == 1 ? upper
                   : *std::max_element(values.begin(), values.begin() + static_cast<long>(mid));
    s.median = n % 2 == 1 ? upper : (lower + upper) / 2;
    s.p90 = k90 >= mid ? at(k90, mid) : at(k90, 0);
    s.p99 = k99 >= k90 ? at(k99, k90) : at(k99, 0);
    s.rate = s.mean > 0 ? 1.0 / s.mean : kUndefined;
    return s;
}

}  // namespace

Stats describe(std::vector<double> values) { return describeInPlace(values); }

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

size_t outliersInPlace(std::vector<double>* frames, double median, double* farthest) {
    if (frames->size() < kOutliersFewest) return 0;
    // The farthest first, while the frames are themselves; then each as
    // its distance from the median, whose median is the deviation.
    double most = median;
    for (const double x : *frames)
        if (std::fabs(x - median) > std::fabs(most - median)) most = x;
    for (double& x : *frames) x = std::fabs(x - median);
    const double deviation = medianOf(frames);
    if (!(deviation > 0)) return 0;
    size_t n = 0;
    for (const double distance : *frames) n += 0.6745 * distance / deviation > kOutlierScore;
    if (farthest != nullptr && n > 0) *farthest = most;
    return n;
}

size_t outliers(const std::vector<double>& frames, double* farthest) {
    if (frames.size() < kOutliersFewest) return 0;
    std::vector<double> v = frames;
    const double median = medianOf(&v);
    return outliersInPlace(&v, median, farthest);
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
        out.push_back({"orrery_single", -1, std::move(p.unlabelled.lines)});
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
        out.emplace_back("orrery_single", slowStart(p.unlabelled.lines));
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
        if (inOrder) {
            series.stats = describe(n.values);
            series.outliers = outliers(n.values, &series.farthest);
            series.times = std::move(n.values);
        } else {
            // The statistics first, then the outliers, each reordering
            // the frames where they lie: the frames end in no order.
            series.stats = describeInPlace(n.values);
            series.outliers = outliersInPlace(&n.values, series.stats.median, &series.farthest);
        }
        n.values = std::vector<double>();
        s.series.push_back(std::move(series));
    }
    return s;
}

}  // namespace summary
