// orrery_summary: frame-time statistics from the viewers' timing lines.
//
//   orrery_summary [--format FORMAT] [FILE...]
//   orrery_summary --compare [--format FORMAT] A1 A2 A3 -- B1 B2 B3
//   orrery_summary --help | --version
//
// Reads orrery_single's "Time Taken:" lines, and orrery_cluster's as its
// launcher labels them with the rank, pairing each redraw's two lines (the
// swap of the undrawn buffer, then the whole call). FILE "-" or no FILE is
// standard input. Prints, per program or rank: frames, mean, median, p90,
// p99 and max frame time, and the rate the mean frame time allows. FORMAT
// is table (the default), csv, json or markdown.
//
// --compare takes each file as one run and compares group B with group A,
// series by series: each run's median, the ratio of the groups' medians,
// a 95% interval from a bootstrap over runs, and a verdict.
//
// Exit status: 0; 1 when the input holds no timing line; 2 on bad usage or
// a file that cannot be read (then nothing is reported).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "summary.h"

namespace {

const char kUsage[] =
    "usage: orrery_summary [--format table|csv|json|markdown] [FILE...]\n"
    "       orrery_summary --compare [--format table|csv|json|markdown] A1 A2 A3 -- B1 B2 B3\n"
    "       orrery_summary --help | --version\n"
    "\n"
    "Frame-time statistics from orrery's \"Time Taken:\" lines, per program or rank.\n"
    "FILE \"-\" or no FILE reads standard input. With --compare, each file is one\n"
    "run, and group B is compared with group A.\n";

enum class Format { table, csv, json, markdown };

struct Options {
    Format format = Format::table;
    bool compare = false;
    std::vector<std::string> a, b;  // files; b only when comparing
};

// Parses the command line; returns -1 to go on, else the exit status.
int parse(int argc, char** argv, Options* o) {
    bool second = false, files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!files && arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!files && arg == "--version") {
            std::printf("orrery_summary %s\n", ORRERY_VERSION);
            return 0;
        }
        if (!files && (arg == "--format" || arg.rfind("--format=", 0) == 0)) {
            std::string f = arg.size() > 8 ? arg.substr(9) : "";
            if (arg == "--format") {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "orrery_summary: --format needs a value\n%s", kUsage);
                    return 2;
                }
                f = argv[++i];
            }
            const std::pair<const char*, Format> known[] = {{"table", Format::table},
                                                            {"csv", Format::csv},
                                                            {"json", Format::json},
                                                            {"markdown", Format::markdown}};
            bool ok = false;
            for (const auto& [name, value] : known)
                if (f == name) o->format = value, ok = true;
            if (!ok) {
                std::fprintf(stderr, "orrery_summary: unknown format \"%s\"\n%s", f.c_str(),
                             kUsage);
                return 2;
            }
            continue;
        }
        if (!files && arg == "--compare") {
            o->compare = true;
            continue;
        }
        if (arg == "--" && o->compare && !second) {
            second = true;
            continue;
        }
        if (!files && arg == "--" && !o->compare) {
            files = true;
            continue;
        }
        if (!files && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "orrery_summary: unknown option \"%s\"\n%s", arg.c_str(), kUsage);
            return 2;
        }
        (second ? o->b : o->a).push_back(arg);
    }
    if (o->compare && (!second || o->a.empty() || o->b.empty())) {
        std::fprintf(stderr, "orrery_summary: --compare needs runs on both sides of --\n%s",
                     kUsage);
        return 2;
    }
    if (!o->compare && o->a.empty()) o->a.push_back("-");
    return -1;
}

// Reads one file ("-": standard input) whole; false, with a message naming
// it and the reason, when it cannot be read.
bool slurp(const std::string& name, std::string* text) {
    const bool in = name == "-";
    errno = 0;
    std::FILE* f = in ? stdin : std::fopen(name.c_str(), "rb");
    bool ok = f != nullptr;
    if (ok) {
        char buf[65536];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
        ok = std::ferror(f) == 0;
        if (!in) std::fclose(f);
    }
    if (!ok)
        std::fprintf(stderr, "orrery_summary: cannot read %s: %s\n",
                     in ? "standard input" : name.c_str(), std::strerror(errno != 0 ? errno : EIO));
    return ok;
}

// Every file read before anything is reported: one that cannot be read
// stops the run, so nothing half-read is ever shown.
bool readAll(const std::vector<std::string>& files, std::vector<summary::Parsed>* runs) {
    for (const std::string& f : files) {
        std::string text;
        if (!slurp(f, &text)) return false;
        runs->push_back(summary::readText(text));
    }
    return true;
}

std::string num(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// A JSON number, or null for a value that does not exist.
std::string jnum(double v, bool present) {
    if (!present || !std::isfinite(v)) return "null";
    return num("%.9g", v);
}

std::string jstr(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Rows of text cells under a header, as an aligned table, markdown or CSV.
void grid(Format f, const std::vector<std::string>& head,
          const std::vector<std::vector<std::string>>& rows) {
    auto line = [f](const std::vector<std::string>& cells) {
        std::string out;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (f == Format::csv) {
                out += (i ? "," : "") + cells[i];
            } else if (f == Format::markdown) {
                out += (i ? " | " : "| ") + cells[i];
            } else {
                char buf[128];
                std::snprintf(buf, sizeof buf, i == 0 ? "%-22s" : " %10s", cells[i].c_str());
                out += buf;
            }
        }
        if (f == Format::markdown) out += " |";
        std::puts(out.c_str());
    };
    line(head);
    if (f == Format::markdown) {
        std::string rule = "|---|";
        for (size_t i = 1; i < head.size(); ++i) rule += "---:|";
        std::puts(rule.c_str());
    }
    for (const auto& r : rows) line(r);
}

int summarize(const Options& o) {
    std::vector<summary::Parsed> runs;
    if (!readAll(o.a, &runs)) return 2;
    summary::Parsed all;
    for (const summary::Parsed& p : runs) {
        all.unlabelled.lines.insert(all.unlabelled.lines.end(), p.unlabelled.lines.begin(),
                                    p.unlabelled.lines.end());
        for (const auto& [rank, s] : p.ranks)
            all.ranks[rank].lines.insert(all.ranks[rank].lines.end(), s.lines.begin(),
                                         s.lines.end());
        all.unreadable += p.unreadable;
    }
    size_t unpaired = 0;
    const std::vector<summary::Named> series = summary::seriesOf(all, &unpaired);
    const bool any = !all.unlabelled.lines.empty() || !all.ranks.empty();

    if (o.format == Format::json) {
        std::puts("[");
        for (size_t i = 0; i < series.size(); ++i) {
            const summary::Named& n = series[i];
            const summary::Stats s = summary::describe(n.values);
            const bool has = s.frames > 0;
            std::printf(
                "  {\"name\": %s, \"rank\": %s, \"frames\": %zu, \"mean\": %s, \"median\": %s, "
                "\"p90\": %s, \"p99\": %s, \"max\": %s, \"rate\": %s}%s\n",
                jstr(n.name).c_str(), n.rank < 0 ? "null" : std::to_string(n.rank).c_str(),
                s.frames, jnum(s.mean, has).c_str(), jnum(s.median, has).c_str(),
                jnum(s.p90, has).c_str(), jnum(s.p99, has).c_str(), jnum(s.max, has).c_str(),
                jnum(s.rate, has).c_str(), i + 1 < series.size() ? "," : "");
        }
        std::puts("]");
    } else {
        const bool csv = o.format == Format::csv;
        // CSV carries seconds, for further work; the others milliseconds, to read.
        const double scale = csv ? 1.0 : 1e3;
        const char* f = csv ? "%.6f" : "%.3f";
        std::vector<std::string> head =
            csv ? std::vector<std::string>{"series", "rank",  "frames", "mean_s",    "median_s",
                                           "p90_s",  "p99_s", "max_s",  "rate_per_s"}
                : std::vector<std::string>{"series", "frames", "mean ms", "median ms",
                                           "p90 ms", "p99 ms", "max ms",  "1/mean /s"};
        std::vector<std::vector<std::string>> rows;
        for (const summary::Named& n : series) {
            const summary::Stats s = summary::describe(n.values);
            std::vector<std::string> r = {n.name};
            if (csv) r.push_back(n.rank < 0 ? "" : std::to_string(n.rank));
            r.push_back(std::to_string(s.frames));
            for (const double v : {s.mean, s.median, s.p90, s.p99, s.max})
                r.push_back(s.frames ? num(f, v * scale) : (csv ? "" : "-"));
            r.push_back(s.frames ? num(csv ? "%.3f" : "%.1f", s.rate) : (csv ? "" : "-"));
            rows.push_back(r);
        }
        grid(o.format, head, rows);
        if (!csv) {
            std::printf(
                "\n1/mean is the rate the mean frame time allows; the lines carry no time\n"
                "stamps, so it is not the wall-clock rate.\n");
            if (unpaired > 0) std::printf("unpaired last lines: %zu\n", unpaired);
            std::printf("unreadable lines: %zu\n", all.unreadable);
        }
    }
    if (o.format == Format::csv || o.format == Format::json) {
        if (all.unreadable > 0)
            std::fprintf(stderr, "orrery_summary: unreadable lines: %zu\n", all.unreadable);
    }
    if (!any) {
        std::fprintf(stderr, "orrery_summary: no timing line in the input\n");
        return 1;
    }
    return 0;
}

// Each run's median, by series name, and the names in the order first met;
// a run without frames in a series adds nothing to it.
struct RunMedians {
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> of;
};

RunMedians runMedians(const std::vector<summary::Parsed>& runs) {
    RunMedians m;
    for (const summary::Parsed& p : runs)
        for (const summary::Named& n : summary::seriesOf(p)) {
            if (n.values.empty()) continue;
            std::vector<double>& v = m.of[n.name];
            if (v.empty()) m.order.push_back(n.name);
            v.push_back(summary::describe(n.values).median);
        }
    return m;
}

// One series compared: its run medians on each side and what they say.
struct Compared {
    std::string name;
    std::vector<double> a, b;
    summary::Comparison c;
};

int comparison(const Options& o) {
    std::vector<summary::Parsed> ra, rb;
    if (!readAll(o.a, &ra) || !readAll(o.b, &rb)) return 2;
    const RunMedians ma = runMedians(ra), mb = runMedians(rb);
    // The series of A, in order, that B has too.
    std::vector<Compared> series;
    for (const std::string& name : ma.order) {
        const auto in = mb.of.find(name);
        if (in == mb.of.end()) continue;
        const std::vector<double>& a = ma.of.at(name);
        series.push_back({name, a, in->second, summary::compare(a, in->second)});
    }
    if (series.empty()) {
        std::fprintf(stderr, "orrery_summary: no series with timing lines on both sides\n");
        return 1;
    }
    auto list = [](const std::vector<double>& v, const char* sep) {
        std::string s;
        for (size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + num("%.3f", v[i] * 1e3);
        return s;
    };
    if (o.format == Format::json) {
        std::puts("[");
        for (size_t i = 0; i < series.size(); ++i) {
            const Compared& s = series[i];
            const summary::Comparison& c = s.c;
            std::string ja, jb;
            for (const double v : s.a) ja += (ja.empty() ? "" : ", ") + jnum(v, true);
            for (const double v : s.b) jb += (jb.empty() ? "" : ", ") + jnum(v, true);
            std::printf(
                "  {\"name\": %s, \"a_medians\": [%s], \"b_medians\": [%s], \"ratio\": %s, "
                "\"low\": %s, \"high\": %s, \"verdict\": %s}%s\n",
                jstr(s.name).c_str(), ja.c_str(), jb.c_str(), jnum(c.ratio, true).c_str(),
                jnum(c.low, c.judged).c_str(), jnum(c.high, c.judged).c_str(),
                c.judged ? jstr(c.verdict).c_str() : "null", i + 1 < series.size() ? "," : "");
        }
        std::puts("]");
        return 0;
    }
    const bool csv = o.format == Format::csv;
    std::vector<std::vector<std::string>> rows;
    bool unjudged = false;
    for (const Compared& s : series) {
        const summary::Comparison& c = s.c;
        unjudged = unjudged || !c.judged;
        rows.push_back({s.name, list(s.a, csv ? ";" : " "), list(s.b, csv ? ";" : " "),
                        num("%.3f", c.ratio),
                        c.judged ? num("%.3f", c.low) + (csv ? ";" : "–") + num("%.3f", c.high)
                                 : (csv ? "" : "-"),
                        c.judged ? c.verdict : "cannot judge"});
    }
    if (o.format == Format::table) {
        // Medians lists can be long: one block per series reads better.
        for (const auto& r : rows)
            std::printf(
                "%s\n  A run medians ms:  %s\n  B run medians ms:  %s\n"
                "  B/A:               %s\n  95%% interval:      %s\n  verdict:           %s\n",
                r[0].c_str(), r[1].c_str(), r[2].c_str(), r[3].c_str(), r[4].c_str(), r[5].c_str());
    } else {
        grid(o.format,
             {"series", csv ? "a_run_medians_ms" : "A run medians (ms)",
              csv ? "b_run_medians_ms" : "B run medians (ms)", "B/A",
              csv ? "interval_95" : "95% interval", "verdict"},
             rows);
    }
    if (unjudged && !csv)
        std::printf(
            "\nWith fewer than 3 runs a side the noise between runs cannot be judged:\n"
            "the ratio is given alone.\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int done = parse(argc, argv, &o);
    if (done >= 0) return done;
    return o.compare ? comparison(o) : summarize(o);
}
