// CSV, in seconds unless asked, one row per series, for spreadsheets and
// scripts: hyperfine's columns first.
#include "writers.h"

namespace summary {

namespace {

// A field quoted as RFC 4180 asks where it holds a comma, a quote or a
// line break.
std::string field(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (const char ch : s) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
}

}  // namespace

void csvSummary(const Summary& s, std::FILE* out) {
    // hyperfine's columns first, by its names (user and system are no
    // frame's, and stay empty), then this project's own; new ones go at the
    // end, so that a script that reads the others by their place still
    // reads them. The times are in `unit`, seconds unless asked.
    const TimeUnit& u = csvUnit();
    std::fputs("command,mean,stddev,median,user,system,min,max,rank,frames,p90,p99,rate_per_s,unit\n",
               out);
    auto time = [&u](double v, bool has) { return has && defined(v) ? inUnit(v, u) : ""; };
    for (const SeriesStats& n : s.series) {
        const Stats& t = n.stats;
        const bool has = t.frames > 0;
        std::string r = field(n.name);
        for (const double v : {t.mean, t.stddev, t.median}) r += "," + time(v, has);
        r += ",,";
        for (const double v : {t.min, t.max}) r += "," + time(v, has);
        r += "," + (n.rank < 0 ? "" : std::to_string(n.rank)) + "," + std::to_string(t.frames);
        for (const double v : {t.p90, t.p99}) r += "," + time(v, has);
        r += "," + (has ? shown(t.rate, 3, "") : "") + "," + u.name;
        std::fprintf(out, "%s\n", r.c_str());
    }
}

void csvComparison(const std::vector<SeriesComparison>& c, std::FILE* out) {
    // New columns go at the end, as the summary's do.
    // The times' columns name their unit (a_median_s, a_median_ms, ...).
    const TimeUnit& u = csvUnit();
    const std::string n = std::string("_") + u.name;
    std::fputs(("series,a_runs,b_runs,a_median" + n + ",b_median" + n +
                ",ratio,low,high,verdict,a_name,b_name,difference" + n + ",difference_low" + n +
                ",difference_high" + n + ",difference_percent,sentence\n")
                   .c_str(),
               out);
    auto time = [&u](double v) { return defined(v) ? inUnit(v, u) : ""; };
    for (const SeriesComparison& s : c) {
        const Comparison& k = s.c;
        std::fprintf(out, "%s,%zu,%zu,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s\n",
                     field(s.name).c_str(), s.a.size(), s.b.size(),
                     time(describe(s.a).median).c_str(), time(describe(s.b).median).c_str(),
                     shown(k.ratio, 4, "").c_str(), k.judged ? fixed(k.low, 4).c_str() : "",
                     k.judged ? fixed(k.high, 4).c_str() : "", k.judged ? k.verdict.c_str() : "",
                     field(s.aName).c_str(), field(s.bName).c_str(), time(k.shift).c_str(),
                     time(k.shiftLow).c_str(), time(k.shiftHigh).c_str(),
                     shown(percentOfBase(k, k.shift), 2, "").c_str(), field(sentence(s)).c_str());
    }
}

}  // namespace summary
