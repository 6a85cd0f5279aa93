// The output formats of orrery_summary, one writer each: the aligned table
// and Markdown for people, in milliseconds; CSV and JSON for programs, in
// seconds (the table, Markdown and CSV in the unit --time-unit asks for). A comparison's run medians are listed by JSON, the table and
// Markdown; its CSV has one row per series.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "summary.h"

namespace summary {

// The version the JSON names, set once by the command.
void setToolVersion(const char* version);
const char* toolVersion();

// The units times are written in, a row each: the name --time-unit takes
// (and the tables' headers show), how many make a second, and the digits
// after the point that keep a microsecond.
struct TimeUnit {
    const char* name;
    double perSecond;
    int digits;
};
const std::vector<TimeUnit>& everyTimeUnit();
// The unit asked for (--time-unit), set once by the command; nullptr, the
// default, leaves each format its own: milliseconds for people (the table,
// Markdown), seconds for CSV. JSON is in seconds whatever is asked, as
// hyperfine's is, which scripts read as seconds.
void setTimeUnit(const TimeUnit* unit);
const TimeUnit& peopleUnit();
const TimeUnit& csvUnit();
// Seconds in a unit, as text with the unit's digits ("-" where undefined).
std::string inUnit(double seconds, const TimeUnit& unit);

// The output formats, a row each, which is the format: the name that
// --format and --export-NAME take, whether its notes for people go to
// standard error, apart from its output (CSV and JSON, in seconds, for
// programs; Markdown to be pasted as it is), whether it can be exported to
// a file beside the output, whether it lists every frame (and so needs the
// frames in the order read), and its two writers. A new format is a row;
// the options and their usage are made from the rows.
struct FormatRow {
    const char* name;
    bool notesApart;
    bool exported;
    bool listsFrames;
    void (*summary)(const Summary& s, std::FILE* out);
    void (*comparison)(const std::vector<SeriesComparison>& c, std::FILE* out);
};
const std::vector<FormatRow>& everyFormat();

// The writers, by format.
void tableSummary(const Summary& s, std::FILE* out);
void tableComparison(const std::vector<SeriesComparison>& c, std::FILE* out);
void markdownSummary(const Summary& s, std::FILE* out);
void markdownComparison(const std::vector<SeriesComparison>& c, std::FILE* out);
void csvSummary(const Summary& s, std::FILE* out);
void csvComparison(const std::vector<SeriesComparison>& c, std::FILE* out);
void jsonSummary(const Summary& s, std::FILE* out);
void jsonComparison(const std::vector<SeriesComparison>& c, std::FILE* out);

// Shared by the writers: a number with `digits` after the point, and what
// the people's formats say where a comparison cannot be judged yet.
std::string fixed(double v, int digits);
// The same, or `undefined` for a figure that does not exist.
std::string shown(double v, int digits, const char* undefined);
// Seconds as milliseconds: the one place they are turned into them (the
// benchmark's report takes it too), and as text with three decimals ("-"
// where undefined).
inline double toMs(double seconds) { return seconds * 1e3; }
std::string ms(double seconds);
std::string verdictText(const SeriesComparison& s);
// The result in one sentence, as hyperfine and ministat say it, at the
// level asked for: "'a' ran 2.00 ± 0.53 times faster than 'b' at 95%
// confidence", "No difference proven at 95% confidence", or why it cannot
// be judged yet. The ± is the larger side of the interval, which need not
// be even about the ratio.
std::string sentence(const SeriesComparison& s);
// B's difference from A, in the people's unit and in per cent of A's
// median run median, each with its interval: "+1.000 ms ± 0.600 ms, +90.9%
// ± 54.5%"; "-" where there is none.
std::string differenceText(const SeriesComparison& s);
// "95% interval", at the comparison's confidence.
std::string intervalHead(const std::vector<SeriesComparison>& c);

// Markdown's table lines: a header with the rule under it (every column
// but the first aligned right), and a row.
void markdownHead(const std::vector<std::string>& cells, std::FILE* out);
void markdownRow(const std::vector<std::string>& cells, std::FILE* out);

// Shared by the people's formats (table and Markdown), in the people's
// unit: the summary's header, a series' row, the notes under the table,
// and a list of run medians.
std::vector<std::string> summaryHeader();
std::vector<std::string> summaryRow(const SeriesStats& n);
void summaryNotes(const Summary& s, std::FILE* out);
std::string msList(const std::vector<double>& seconds);

}  // namespace summary
