#include "summary_options.h"

#include <utility>

#include "plot.h"
#include "writers.h"

namespace summary {

const char kUsage[] =
    "usage: orrery_summary [--format table|csv|json|markdown] [--skip N] [--pairs]\n"
    "                      [--export-json|--export-csv|--export-markdown FILE]...\n"
    "                      [--plot FILE.svg|FILE.png [--plot-size WxH]] [FILE...]\n"
    "       orrery_summary --compare [--confidence 80|90|95|98|99|99.5] [--name A --name B]\n"
    "                      [--format table|csv|json|markdown] [--skip N] [--pairs]\n"
    "                      [--export-json|--export-csv|--export-markdown FILE]...\n"
    "                      [--plot FILE.svg|FILE.png [--plot-size WxH]]\n"
    "                      A1 A2 A3 A4 -- B1 B2 B3 B4\n"
    "       orrery_summary --help | --version\n"
    "\n"
    "Frame-time statistics from orrery's \"Time Taken:\" lines, per program or rank.\n"
    "FILE \"-\" or no FILE reads standard input; several files are pooled into one\n"
    "series each. With --compare, each file is one run, and group B is compared\n"
    "with group A, at 95% confidence unless --confidence says 80, 90, 98, 99 or\n"
    "99.5; a verdict needs 3 runs a side at 80% and 90%, 4 at 95%, 5 at 98% and\n"
    "99%, 6 at 99.5%. Each side is named by its files' common start, or by\n"
    "--name (twice: A's, then B's).\n"
    "--skip N leaves out the first N frames (redraws) of each series in each\n"
    "file: each file is one run, and each run warms up. The median is the usual\n"
    "one (of an even count, the mean of the two middle frames); p90 and p99 are\n"
    "by nearest rank. --pairs reads unlabelled lines as one task's of\n"
    "orrery_cluster (srun --output=timing-%t.txt): each redraw two lines.\n"
    "--export-FORMAT FILE writes FILE in that format too, beside the output on\n"
    "standard output; the JSON, in seconds, carries every frame time.\n"
    "--plot FILE draws the frame times (with --compare, A and B overlaid) as SVG\n"
    "or PNG by FILE's name, 1200 wide and 300 high a series (600 at least)\n"
    "unless --plot-size says otherwise; it needs gnuplot (Debian's gnuplot-nox).\n"
    "A number is read only as the viewers write it (digits, a point, digits), and\n"
    "a line longer than 4096 bytes counts as one unreadable line.\n"
    "\n"
    "Exit status: 0 on success; 1 when no file gives a timing line, or with\n"
    "--compare when any file gives none or no series is on both sides; 2 on bad\n"
    "usage, a file that cannot be read or written, or --plot without gnuplot. On\n"
    "1 and 2 nothing is written on standard output.\n";

namespace {

enum class Opt {
    Help,
    Version,
    Format,
    Compare,
    Skip,
    Pairs,
    Confidence,
    Name,
    Export,
    Plot,
    PlotSize
};

struct Declared {
    Opt opt;
    std::string name;
    bool takesValue;                  // as "--name VALUE" or "--name=VALUE"
    Format exported = Format::table;  // for an --export-... option, its format
};

// The options, and an --export-NAME for each format that can be exported.
const std::vector<Declared>& options() {
    static const std::vector<Declared> all = [] {
        std::vector<Declared> v = {
            {Opt::Help, "--help", false},
            {Opt::Version, "--version", false},
            {Opt::Format, "--format", true},
            {Opt::Compare, "--compare", false},
            {Opt::Skip, "--skip", true},
            {Opt::Pairs, "--pairs", false},
            {Opt::Confidence, "--confidence", true},
            {Opt::Name, "--name", true},
            {Opt::Plot, "--plot", true},
            {Opt::PlotSize, "--plot-size", true},
        };
        for (const FormatRow& f : everyFormat())
            if (f.exported)
                v.push_back({Opt::Export, std::string("--export-") + f.name, true, f.format});
        return v;
    }();
    return all;
}

// The declared option `arg` names, with its value when given after "=".
const Declared* declared(const std::string& arg, std::string* value, bool* inline_) {
    for (const Declared& d : options()) {
        const std::string& name = d.name;
        if (arg == name) {
            *inline_ = false;
            return &d;
        }
        if (d.takesValue && arg.rfind(name + "=", 0) == 0) {
            *value = arg.substr(name.size() + 1);
            *inline_ = true;
            return &d;
        }
    }
    return nullptr;
}

int badUsage(std::FILE* err, const std::string& why) {
    std::fprintf(err, "orrery_summary: %s\n%s", why.c_str(), kUsage);
    return 2;
}

}  // namespace

int parseOptions(const std::vector<std::string>& args, const char* version, Options* o,
                 std::FILE* out, std::FILE* err) {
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
        std::string value;
        bool given = false;
        const Declared* d = declared(arg, &value, &given);
        if (d == nullptr) {
            if (arg.size() > 1 && arg[0] == '-')
                return badUsage(err, "unknown option \"" + arg + "\"");
            (second ? o->b : o->a).push_back(arg);
            continue;
        }
        if (d->takesValue && !given) {
            if (i + 1 >= args.size()) return badUsage(err, d->name + " needs a value");
            value = args[++i];
        }
        switch (d->opt) {
            case Opt::Help:
                std::fputs(kUsage, out);
                return 0;
            case Opt::Version:
                std::fprintf(out, "orrery_summary %s\n", version);
                return 0;
            case Opt::Format: {
                bool known = false;
                for (const FormatRow& f : everyFormat())
                    if (value == f.name) o->format = f.format, known = true;
                if (!known) return badUsage(err, "unknown format \"" + value + "\"");
                break;
            }
            case Opt::Compare:
                o->compare = true;
                break;
            case Opt::Plot:
                if (!plotFormatKnown(value) || value.find_first_of("\r\n") != std::string::npos)
                    return badUsage(
                        err, "--plot needs a file ending in .svg or .png, not \"" + value + "\"");
                o->plot = value;
                break;
            case Opt::PlotSize: {
                const size_t x = value.find('x');
                auto side = [](const std::string& v) {
                    return !v.empty() && v.size() <= 5 &&
                                   v.find_first_not_of("0123456789") == std::string::npos
                               ? std::stoi(v)
                               : 0;
                };
                const int w = x == std::string::npos ? 0 : side(value.substr(0, x));
                const int h = x == std::string::npos ? 0 : side(value.substr(x + 1));
                if (w < 100 || h < 100 || w > 20000 || h > 20000)
                    return badUsage(
                        err,
                        "--plot-size needs WIDTHxHEIGHT, each 100 to 20000, not \"" + value + "\"");
                o->plotWidth = w;
                o->plotHeight = h;
                break;
            }
            case Opt::Export:
                if (value.empty()) return badUsage(err, d->name + " needs a file");
                o->exports.emplace_back(d->exported, value);
                break;
            case Opt::Confidence: {
                bool known = false;
                for (const double level : kConfidences)
                    if (value == levelText(level)) o->confidence = level, known = true;
                if (!known)
                    return badUsage(
                        err, "--confidence is 80, 90, 95, 98, 99 or 99.5, not \"" + value + "\"");
                break;
            }
            case Opt::Name:
                if (value.empty() || value.find_first_of("\r\n") != std::string::npos)
                    return badUsage(err, "--name needs a name on one line");
                if (o->names.size() == 2) return badUsage(err, "--name names two sides at most");
                o->names.push_back(value);
                break;
            case Opt::Pairs:
                o->pairs = true;
                break;
            case Opt::Skip:
                if (value.empty() || value.size() > 9 ||
                    value.find_first_not_of("0123456789") != std::string::npos)
                    return badUsage(err, "--skip needs a number of frames, not \"" + value + "\"");
                o->skip = std::stoul(value);
                break;
        }
    }
    if (o->compare && (!second || o->a.empty() || o->b.empty()))
        return badUsage(err, "--compare needs runs on both sides of --");
    if (!o->compare && !o->names.empty())
        return badUsage(err, "--name names the sides of --compare");
    if (!o->compare && o->a.empty()) o->a.push_back("-");
    return -1;
}

}  // namespace summary
