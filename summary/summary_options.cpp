#include "summary_options.h"

#include <iterator>
#include <utility>

#include "plot.h"
#include "writers.h"

namespace summary {

namespace {

using Row = cli::Option<Options>;

constexpr unsigned kSummary = 1, kCompare = 2, kAnswer = 4;  // the usage's forms
constexpr unsigned kBoth = kSummary | kCompare;

const char kAbout[] =
    "Frame-time statistics from orrery's \"Time Taken:\" lines, per program or rank.\n"
    "FILE \"-\" or no FILE reads standard input; several files are pooled into one\n"
    "series each. With --compare, each file is one run, and group B is compared\n"
    "with group A; a verdict needs 3 runs a side at 80% and 90%, 4 at 95%, 5 at\n"
    "98% and 99%, 6 at 99.5%. Each side is named by its files' common start, or\n"
    "by --name (twice: A's, then B's).\n";
const char kAfter[] =
    "Each file is one run, and each run warms up: --skip leaves out the first\n"
    "frames of each series in each file. The median is the usual one (of an even\n"
    "count, the mean of the two middle frames); p90 and p99 are by nearest rank.\n"
    "--pairs reads unlabelled lines as one task's of orrery_cluster (srun\n"
    "--output=timing-%t.txt): each redraw two lines. An export is written beside\n"
    "the output on standard output; the JSON, in seconds, carries every frame\n"
    "time. A summary's picture is 1200 by 600, a comparison's 300 high a series\n"
    "(600 at least), unless --plot-size says otherwise; it needs gnuplot\n"
    "(Debian's gnuplot-nox). A number is read only as the viewers write it\n"
    "(digits, a point, digits), and a line longer than 4096 bytes counts as one\n"
    "unreadable line.\n"
    "\n"
    "Exit status: 0 on success; 1 when no file gives a timing line, or with\n"
    "--compare when any file gives none or no series is on both sides; 2 on bad\n"
    "usage, a file that cannot be read or written, or --plot without gnuplot. On\n"
    "1 and 2 nothing is written on standard output. 3 when --compare proved what\n"
    "--fail-if names (B slower, faster, or either), for a CI job to fail on.\n";

// "a|b|...": the names of a table's rows (the formats, the time units).
template <class Row>
std::string namesOf(const std::vector<Row>& rows) {
    std::string names;
    for (const Row& r : rows) names += (names.empty() ? "" : "|") + std::string(r.name);
    return names;
}

// The row of that name, or nullptr.
template <class Row>
const Row* rowNamed(const std::vector<Row>& rows, const std::string& name) {
    for (const Row& r : rows)
        if (name == r.name) return &r;
    return nullptr;
}

std::string levels() {
    std::string text;
    for (const double level : kConfidences) text += (text.empty() ? "" : "|") + levelText(level);
    return text;
}

bool format(Options* o, const std::string& v, std::string* why) {
    const FormatRow* f = rowNamed(everyFormat(), v);
    if (f == nullptr) {
        *why = "unknown format \"" + v + "\"";
        return false;
    }
    o->format = f;
    return true;
}

bool timeUnit(Options* o, const std::string& v, std::string* why) {
    const TimeUnit* u = rowNamed(everyTimeUnit(), v);
    if (u == nullptr) {
        *why = "--time-unit is " + namesOf(everyTimeUnit()) + ", not \"" + v + "\"";
        return false;
    }
    o->unit = u;
    return true;
}

bool confidence(Options* o, const std::string& v, std::string* why) {
    for (const double level : kConfidences)
        if (v == levelText(level)) {
            o->confidence = level;
            return true;
        }
    const size_t n = std::size(kConfidences);
    std::string named;
    for (size_t i = 0; i < n; ++i)
        named += (i == 0 ? "" : i + 1 == n ? " or " : ", ") + levelText(kConfidences[i]);
    *why = "--confidence is " + named + ", not \"" + v + "\"";
    return false;
}

bool skip(Options* o, const std::string& v, std::string* why) {
    if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) {
        *why = "--skip needs a number of frames, not \"" + v + "\"";
        return false;
    }
    o->skip = std::stoul(v);
    return true;
}

bool plot(Options* o, const std::string& v, std::string* why) {
    if (!plotFormatKnown(v) || v.find_first_of("\r\n") != std::string::npos) {
        *why = "--plot needs a file ending in .svg or .png, not \"" + v + "\"";
        return false;
    }
    o->plot = v;
    return true;
}

bool plotSize(Options* o, const std::string& v, std::string* why) {
    auto side = [](const std::string& t) {
        return !t.empty() && t.size() <= 5 && t.find_first_not_of("0123456789") == std::string::npos
                   ? std::stoi(t)
                   : 0;
    };
    const size_t x = v.find('x');
    const int w = x == std::string::npos ? 0 : side(v.substr(0, x));
    const int h = x == std::string::npos ? 0 : side(v.substr(x + 1));
    if (w < 100 || h < 100 || w > 20000 || h > 20000) {
        *why = "--plot-size needs WIDTHxHEIGHT, each 100 to 20000, not \"" + v + "\"";
        return false;
    }
    o->plotWidth = w;
    o->plotHeight = h;
    return true;
}

// What --fail-if names, and the verdicts each stands for.
bool failIf(Options* o, const std::string& v, std::string* why) {
    if (v == "slower" || v == "faster")
        o->failIf = {v};
    else if (v == "different")
        o->failIf = {"slower", "faster"};
    else
        *why = "--fail-if is slower, faster or different, not \"" + v + "\"";
    return why->empty();
}

bool name(Options* o, const std::string& v, std::string* why) {
    if (v.empty() || v.find_first_of("\r\n") != std::string::npos)
        *why = "--name needs a name on one line";
    else if (o->names.size() == 2)
        *why = "--name names two sides at most";
    else
        o->names.push_back(v);
    return why->empty();
}

std::vector<Row> rows() {
    std::vector<Row> r = {
        {"--compare", "", "", "compare group B with group A, a run a file",
         [](Options* o, const std::string&, std::string*) { return o->compare = true; }, nullptr,
         kCompare, true},
        {"--confidence", levels(), "95", "the confidence, in per cent", confidence, nullptr,
         kCompare},
        {"--name", "NAME", "", "a side's name, A's first", name, nullptr, kCompare, false, true},
        {"--fail-if", "slower|faster|different", "", "end with status 3 when it is proven", failIf,
         nullptr, kCompare},
        {"--format", namesOf(everyFormat()), "table", "the output's format", format, nullptr,
         kBoth},
        {"--time-unit", namesOf(everyTimeUnit()), "",
         "the unit of the table's, Markdown's and CSV's times", timeUnit, nullptr, kBoth},
        {"--skip", "N", "", "leave out each series' first N frames", skip, nullptr, kBoth},
        {"--pairs", "", "", "unlabelled lines are one task's",
         [](Options* o, const std::string&, std::string*) { return o->pairs = true; }, nullptr,
         kBoth},
    };
    for (const FormatRow& f : everyFormat())
        if (f.exported)
            r.push_back({std::string("--export-") + f.name, "FILE", "",
                         std::string("write FILE in ") + f.name + " too",
                         [&f](Options* o, const std::string& v, std::string* why) {
                             if (v.empty())
                                 *why = std::string("--export-") + f.name + " needs a file";
                             else
                                 o->exports.emplace_back(&f, v);
                             return why->empty();
                         },
                         nullptr, kBoth, false, true});
    r.push_back({"--plot", "FILE.svg|FILE.png", "", "draw the frame times by gnuplot", plot,
                 nullptr, kBoth});
    r.push_back(
        {"--plot-size", "WxH", "", "the picture's size in pixels", plotSize, nullptr, kBoth});
    r.push_back(cli::helpOption<Options>(kAnswer));
    r.push_back(cli::versionOption<Options>(kAnswer));
    return r;
}

}  // namespace

const cli::Table<Options>& optionTable() {
    static const cli::Table<Options> table(
        {"orrery_summary",
         {{"", "[FILE...]"}, {"", "A1 A2 A3 A4 -- B1 B2 B3 B4"}, {"", "", true}},
         kAbout,
         kAfter,
         "\""},
        rows());
    return table;
}

int parseOptions(const std::vector<std::string>& args, const char* version, Options* o,
                 std::FILE* out, std::FILE* err) {
    const cli::Table<Options>& table = optionTable();
    *o = Options{};
    table.start(o);
    bool second = false, files = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--" && o->compare && !second) {
            second = true;
            continue;
        }
        if (files) {
            o->a.push_back(arg);
            continue;
        }
        if (arg == "--" && !o->compare) {
            files = true;
            continue;
        }
        const cli::Read r = table.read(args, &i, o, out, err, version);
        if (r.what == cli::Read::end) return r.status;
        if (r.what == cli::Read::operand) (second ? o->b : o->a).push_back(arg);
    }
    if (o->compare && (!second || o->a.empty() || o->b.empty()))
        return table.refuse(err, "--compare needs runs on both sides of --");
    if (!o->compare && !o->names.empty())
        return table.refuse(err, "--name names the sides of --compare");
    if (!o->compare && o->a.empty()) o->a.push_back("-");
    return -1;
}

}  // namespace summary
