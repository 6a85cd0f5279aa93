// JSON, in seconds, through nlohmann::ordered_json, which escapes every string in
// full; a value that does not exist is null.
#include <cmath>
#include <nlohmann/json.hpp>
#include <tuple>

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

// A long list of frame times stands in the document as a mark, "\u0001N",
// and is written in its place as the document goes out, a number at a
// time, as dump(2) would have laid it out: the document in memory holds no
// frame, and the output is the same.
std::string mark(size_t n) { return "\x01" + std::to_string(n); }

constexpr size_t kBlock = size_t{1} << 16;

void writeWithTimes(const nlohmann::ordered_json& j, const std::vector<const std::vector<double>*>& times,
                    std::FILE* out) {
    const std::string text = j.dump(2);
    char number[64];
    size_t from = 0;
    for (size_t n = 0; n < times.size(); ++n) {
        const std::string quoted = "\"\\u0001" + std::to_string(n) + "\"";
        const size_t at = text.find(quoted, from);
        if (at == std::string::npos) break;
        std::fwrite(text.data() + from, 1, at - from, out);
        const size_t lineStart = text.rfind('\n', at) + 1;
        const std::string indent(text.find_first_not_of(' ', lineStart) - lineStart, ' ');
        const std::vector<double>& v = *times[n];
        if (v.empty()) {
            std::fputs("[]", out);
        } else {
            // The lines gathered a block at a time, each number in
            // nlohmann's own formatting, which dump uses.
            std::string block = "[\n";
            for (size_t i = 0; i < v.size(); ++i) {
                char* end = nlohmann::detail::to_chars(number, number + sizeof number, v[i]);
                block.append(indent).append("  ").append(number, end);
                block.append(i + 1 < v.size() ? ",\n" : "\n");
                if (block.size() >= kBlock) {
                    std::fwrite(block.data(), 1, block.size(), out);
                    block.clear();
                }
            }
            block.append(indent).append("]");
            std::fwrite(block.data(), 1, block.size(), out);
        }
        from = at + quoted.size();
    }
    std::fwrite(text.data() + from, 1, text.size() - from, out);
    std::fputc('\n', out);
}

// One series as hyperfine writes a command's result: `command` its name,
// and hyperfine's fields with hyperfine's meanings, in seconds (`times`
// every frame time, in the order read); this project's own beside them.
nlohmann::ordered_json result(const std::string& command, const Stats& t,
                              const nlohmann::ordered_json& times) {
    const bool has = t.frames > 0;
    return {{"command", command},
            {"mean", number(t.mean, has)},
            {"stddev", number(t.stddev, has)},
            {"median", number(t.median, has)},
            {"min", number(t.min, has)},
            {"max", number(t.max, has)},
            {"times", times},
            {"frames", t.frames},
            {"p90", number(t.p90, has)},
            {"p99", number(t.p99, has)},
            {"rate", number(t.rate, has)}};
}

nlohmann::ordered_json head() { return {{"unit", "s"}, {"version", toolVersion()}}; }

}  // namespace

void jsonSummary(const Summary& s, std::FILE* out) {
    nlohmann::ordered_json all = head();
    all["results"] = nlohmann::ordered_json::array();
    std::vector<const std::vector<double>*> times;
    for (const SeriesStats& n : s.series) {
        nlohmann::ordered_json r = result(n.name, n.stats, mark(times.size()));
        times.push_back(&n.times);
        r["rank"] = n.rank < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(n.rank);
        all["results"].push_back(r);
    }
    writeWithTimes(all, times, out);
}

void jsonComparison(const std::vector<SeriesComparison>& c, std::FILE* out) {
    nlohmann::ordered_json all = head();
    all["confidence"] = c.empty() ? 0.95 : c.front().confidence / 100.0;
    // Each side of each series as a result of its own, as hyperfine lists
    // the commands it compared: every frame time of the side's runs.
    all["results"] = nlohmann::ordered_json::array();
    all["comparisons"] = nlohmann::ordered_json::array();
    for (const SeriesComparison& s : c) {
        for (const auto& [name, runs, medians] :
             {std::tuple(s.aName, &s.aRuns, &s.a), std::tuple(s.bName, &s.bRuns, &s.b)}) {
            std::vector<double> times;
            for (const auto& run : *runs) times.insert(times.end(), run.begin(), run.end());
            nlohmann::ordered_json r = result(name, describe(times), times);
            r["series"] = s.name;
            r["run_medians"] = *medians;
            r["run_times"] = *runs;
            all["results"].push_back(r);
        }
        const Comparison& k = s.c;
        all["comparisons"].push_back(
            {{"series", s.name},
             {"a", s.aName},
             {"b", s.bName},
             {"a_medians", s.a},
             {"b_medians", s.b},
             {"ratio", number(k.ratio, true)},
             {"low", number(k.low, k.judged)},
             {"high", number(k.high, k.judged)},
             {"verdict",
              k.judged ? nlohmann::ordered_json(k.verdict) : nlohmann::ordered_json(nullptr)},
             {"difference", number(k.shift, true)},
             {"difference_low", number(k.shiftLow, true)},
             {"difference_high", number(k.shiftHigh, true)},
             {"difference_percent", number(percentOfBase(k, k.shift), true)},
             {"sentence", sentence(s)},
             {"runs_needed", runsNeeded(s.confidence)}});
    }
    write(all, out);
}

}  // namespace summary
