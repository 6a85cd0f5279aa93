#include "writers.h"

namespace summary {

void writeSummary(Format f, const Summary& s, std::FILE* out) {
    switch (f) {
        case Format::table:
            return tableSummary(s, out);
        case Format::markdown:
            return markdownSummary(s, out);
        case Format::csv:
            return csvSummary(s, out);
        case Format::json:
            return jsonSummary(s, out);
    }
}

void writeComparison(Format f, const std::vector<SeriesComparison>& c, std::FILE* out) {
    switch (f) {
        case Format::table:
            return tableComparison(c, out);
        case Format::markdown:
            return markdownComparison(c, out);
        case Format::csv:
            return csvComparison(c, out);
        case Format::json:
            return jsonComparison(c, out);
    }
}

std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

std::string verdictText(const Comparison& c) {
    if (c.judged) return c.verdict;
    return "cannot judge yet: needs " + std::to_string(kRunsNeeded) + " runs a side";
}

}  // namespace summary
