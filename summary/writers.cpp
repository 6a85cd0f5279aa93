#include "writers.h"

#include <algorithm>

namespace summary {

const std::vector<FormatRow>& everyFormat() {
    // clang-format off
    static const std::vector<FormatRow> rows = {
        // name      notes    exported frames  summary          comparison
        //           apart
        {"table",    false,   false,   false,  tableSummary,    tableComparison},
        {"csv",      true,    true,    false,  csvSummary,      csvComparison},
        {"json",     true,    true,    true,   jsonSummary,     jsonComparison},
        {"markdown", true,    true,    false,  markdownSummary, markdownComparison},
    };
    // clang-format on
    return rows;
}

namespace {
const char* version = "";
const TimeUnit* askedUnit = nullptr;
}  // namespace

void setToolVersion(const char* v) { version = v; }
const char* toolVersion() { return version; }

const std::vector<TimeUnit>& everyTimeUnit() {
    static const std::vector<TimeUnit> rows = {
        {"s", 1, 6},
        {"ms", 1e3, 3},
        {"us", 1e6, 0},
    };
    return rows;
}

void setTimeUnit(const TimeUnit* unit) { askedUnit = unit; }
const TimeUnit& peopleUnit() { return askedUnit != nullptr ? *askedUnit : everyTimeUnit()[1]; }
const TimeUnit& csvUnit() { return askedUnit != nullptr ? *askedUnit : everyTimeUnit()[0]; }

std::string inUnit(double seconds, const TimeUnit& unit) {
    return defined(seconds) ? fixed(seconds * unit.perSecond, unit.digits) : "-";
}

// snprintf cuts longer text to the buffer's 63 characters.
std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

std::string ms(double seconds) { return inUnit(seconds, peopleUnit()); }

std::string shown(double v, int digits, const char* undefined) {
    return defined(v) ? fixed(v, digits) : undefined;
}

std::string verdictText(const SeriesComparison& s) {
    if (s.c.judged) return s.c.verdict;
    if (!s.c.unjudged.empty()) return "cannot judge: " + s.c.unjudged;
    return "cannot judge yet: needs " + std::to_string(runsNeeded(s.confidence)) +
           " runs a side at " + levelText(s.confidence) + "%";
}

std::string intervalHead(const std::vector<SeriesComparison>& c) {
    return levelText(c.empty() ? 95 : c.front().confidence) + "% interval";
}

namespace {

// A figure with the larger side of its interval as "±", each with its
// unit: the interval of a ratio, or of a difference, need not be even
// about it.
std::string plusMinus(double v, double low, double high, int digits, const std::string& unit = "") {
    std::string s = fixed(v, digits) + unit;
    if (defined(low) && defined(high))
        s += " ± " + fixed(std::max(v - low, high - v), digits) + unit;
    return s;
}

std::string sign(double v) { return v >= 0 ? "+" : ""; }

}  // namespace

std::string sentence(const SeriesComparison& s) {
    const Comparison& k = s.c;
    if (!k.judged) return verdictText(s);
    if (k.verdict != "slower" && k.verdict != "faster")
        return "No difference proven at " + levelText(s.confidence) + "% confidence";
    // The faster side first, by how many times: B/A, or its inverse.
    const bool aFaster = k.verdict == "slower";
    const double times = aFaster ? k.ratio : 1 / k.ratio;
    const double low = aFaster ? k.low : 1 / k.high, high = aFaster ? k.high : 1 / k.low;
    return "'" + (aFaster ? s.aName : s.bName) + "' ran " + plusMinus(times, low, high, 2) +
           " times faster than '" + (aFaster ? s.bName : s.aName) + "' at " +
           levelText(s.confidence) + "% confidence";
}

std::string differenceText(const SeriesComparison& s) {
    const Comparison& k = s.c;
    if (!defined(k.shift)) return "-";
    const TimeUnit& u = peopleUnit();
    std::string t = sign(k.shift) + plusMinus(k.shift * u.perSecond, k.shiftLow * u.perSecond,
                                              k.shiftHigh * u.perSecond, u.digits,
                                              std::string(" ") + u.name);
    if (defined(percentOfBase(k, k.shift)))
        t += ", " + sign(k.shift) +
             plusMinus(percentOfBase(k, k.shift), percentOfBase(k, k.shiftLow),
                       percentOfBase(k, k.shiftHigh), 1, "%");
    return t;
}

std::vector<std::string> summaryHeader() {
    const std::string u = std::string(" ") + peopleUnit().name;
    return {"series",      "frames",   "mean" + u, "sd" + u,  "min" + u,
            "median" + u,  "p90" + u,  "p99" + u,  "max" + u, "1/mean /s"};
}

std::vector<std::string> summaryRow(const SeriesStats& n) {
    const Stats& t = n.stats;
    std::vector<std::string> r = {n.name, std::to_string(t.frames)};
    for (const double v : {t.mean, t.stddev, t.min, t.median, t.p90, t.p99, t.max})
        r.push_back(t.frames ? ms(v) : "-");
    r.push_back(t.frames ? shown(t.rate, 1, "-") : "-");
    return r;
}

// The unreadable count is printed even at 0, the unpaired one only above it.
void summaryNotes(const Summary& s, std::FILE* out) {
    std::fputs(
        "\n1/mean is the rate the mean frame time allows; the lines carry no time\n"
        "stamps, so it is not the wall-clock rate.\n",
        out);
    if (s.unpaired > 0) std::fprintf(out, "unpaired last lines: %zu\n", s.unpaired);
    std::fprintf(out, "unreadable lines: %zu\n", s.unreadable);
}

// {0.016, 0.017} gives "16.000 17.000"; an empty list gives "".
std::string msList(const std::vector<double>& seconds) {
    std::string s;
    for (const double v : seconds) s += (s.empty() ? "" : " ") + ms(v);
    return s;
}

}  // namespace summary
