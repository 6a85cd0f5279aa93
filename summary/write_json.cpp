// JSON, in seconds, through nlohmann::ordered_json, which escapes every string in
// full; a value that does not exist is null.
#include <cmath>
#include <nlohmann/json.hpp>

#include "writers.h"

namespace summary {

namespace {

// JSON has no number for infinity or NaN, so these become null like a value that is absent.
nlohmann::ordered_json number(double v, bool present) {
    if (!present || !std::isfinite(v)) return nullptr;
    return v;
}

void write(const nlohmann::ordered_json& j, std::FILE* out) {
    std::fprintf(out, "%s\n", j.dump(2).c_str());
}

}  // namespace

// Starts as an array, so that no series at all prints [] and not null. The keys keep the order
// they are written in here.
void jsonSummary(const Summary& s, std::FILE* out) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const SeriesStats& n : s.series) {
        const Stats& t = n.stats;
        // A series without frames keeps its object, with "frames" 0 and its statistics null.
        const bool has = t.frames > 0;
        // nlohmann reads a list of pairs that each begin with a string as an object. Both arms of
        // the choice for "rank" are wrapped as JSON, because ?: needs one common type.
        all.push_back({{"name", n.name},
                       {"rank", n.rank < 0 ? nlohmann::ordered_json(nullptr)
                                           : nlohmann::ordered_json(n.rank)},
                       {"frames", t.frames},
                       {"mean", number(t.mean, has)},
                       {"median", number(t.median, has)},
                       {"p90", number(t.p90, has)},
                       {"p99", number(t.p99, has)},
                       {"max", number(t.max, has)},
                       {"rate", number(t.rate, has)},
                       {"min", number(t.min, has)},
                       {"stddev", number(t.stddev, has)},
                       {"unit", "s"},
                       {"version", toolVersion()},
                       {"times", n.times}});
    }
    write(all, out);
}

// The ratio is given even before a verdict is possible; low, high and verdict are null until
// `judged`. Confidence is held in per cent and written as a fraction: 95 becomes 0.95.
void jsonComparison(const std::vector<SeriesComparison>& c, std::FILE* out) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const SeriesComparison& s : c) {
        const Comparison& k = s.c;
        all.push_back({{"name", s.name},
                       {"a_medians", s.a},
                       {"b_medians", s.b},
                       {"ratio", number(k.ratio, true)},
                       {"low", number(k.low, k.judged)},
                       {"high", number(k.high, k.judged)},
                       {"verdict", k.judged ? nlohmann::ordered_json(k.verdict)
                                            : nlohmann::ordered_json(nullptr)},
                       {"runs_needed", runsNeeded(s.confidence / 100.0)},
                       {"confidence", s.confidence / 100.0},
                       {"unit", "s"},
                       {"version", toolVersion()},
                       {"a_times", s.aRuns},
                       {"b_times", s.bRuns}});
    }
    write(all, out);
}

}  // namespace summary
