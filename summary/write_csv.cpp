// CSV, in seconds, one row per series, for spreadsheets and scripts.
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
    // New columns go at the end, so that a script that reads the others by
    // their place still reads them.
    std::fputs("series,rank,frames,mean_s,median_s,p90_s,p99_s,max_s,rate_per_s,min_s,sd_s\n", out);
    for (const SeriesStats& n : s.series) {
        const Stats& t = n.stats;
        std::string r = field(n.name) + "," + (n.rank < 0 ? "" : std::to_string(n.rank)) + "," +
                        std::to_string(t.frames);
        for (const double v : {t.mean, t.median, t.p90, t.p99, t.max})
            r += "," + (t.frames ? fixed(v, 6) : "");
        r += "," + (t.frames ? shown(t.rate, 3, "") : "");
        for (const double v : {t.min, t.stddev}) r += "," + (t.frames ? shown(v, 6, "") : "");
        std::fprintf(out, "%s\n", r.c_str());
    }
}

void csvComparison(const std::vector<SeriesComparison>& c, std::FILE* out) {
    // New columns go at the end, as the summary's do.
    std::fputs(
        "series,a_runs,b_runs,a_median_s,b_median_s,ratio,low,high,verdict,a_name,b_name,"
        "difference_s,difference_low_s,difference_high_s,difference_percent,sentence\n",
        out);
    for (const SeriesComparison& s : c) {
        const Comparison& k = s.c;
        std::fprintf(out, "%s,%zu,%zu,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s\n",
                     field(s.name).c_str(), s.a.size(), s.b.size(),
                     fixed(describe(s.a).median, 6).c_str(), fixed(describe(s.b).median, 6).c_str(),
                     shown(k.ratio, 4, "").c_str(), k.judged ? fixed(k.low, 4).c_str() : "",
                     k.judged ? fixed(k.high, 4).c_str() : "", k.judged ? k.verdict.c_str() : "",
                     field(s.aName).c_str(), field(s.bName).c_str(), shown(k.shift, 6, "").c_str(),
                     shown(k.shiftLow, 6, "").c_str(), shown(k.shiftHigh, 6, "").c_str(),
                     shown(percentOfBase(k, k.shift), 2, "").c_str(), field(sentence(s)).c_str());
    }
}

}  // namespace summary
