#include "options.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "launch_words.h"

namespace batch {

const char kUsage[] =
    "usage: orrery_batch [--seconds S] [--frames N] [--rank0-only] [--shot DIR]\n"
    "                    [--use-display] [--window-timeout S] [--stall-timeout S]\n"
    "                    [--close-timeout S] [--server-arg ARG]...\n"
    "                    -- PROGRAM [ARGUMENTS...]\n"
    "       orrery_batch --print-launch LAUNCHER | --print-bad-ends LAUNCHER";

namespace {

// A number of seconds: digits, with an optional fraction; more than 0.
bool seconds(const std::string& text, double* value) {
    size_t digits = 0, point = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && point == 0 && digits > 0)
            point = digits;
        else
            return false;
    }
    if (digits == 0 || (point != 0 && point == digits)) return false;
    *value = std::strtod(text.c_str(), nullptr);
    return *value > 0 && *value < 1e9;
}

// A count of frames: digits alone, from 1 to kMostFrames.
bool frames(const std::string& text, long* value) {
    if (text.empty() || text.size() > 19) return false;
    unsigned long long v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v < 1 || v > static_cast<unsigned long long>(kMostFrames)) return false;
    *value = static_cast<long>(v);
    return true;
}

// What one option does with its value ("" for an option that takes none);
// false, with why, for a value it refuses.
using Take = std::function<bool(Options*, const std::string&, std::string*)>;

Take secondsInto(double Options::*field) {
    return [field](Options* o, const std::string& v, std::string* why) {
        if (seconds(v, &(o->*field))) return true;
        *why = "needs a number of seconds (digits, and a fraction if need be), not '" + v + "'";
        return false;
    };
}

// What an option that answers and ends does (--help, --version, the
// launcher's words): the status to end with, once it wrote on `out` or,
// when it failed, on `err`.
using Ask = int (*)(const std::string& value, const char* version, std::FILE* out, std::FILE* err);

struct Declared {
    const char* name;
    const char* value;  // its value's name in the help, nullptr for a flag
    const char* help;
    Take take;          // an option of the run; or
    Ask ask = nullptr;  // one that answers and ends
};

void help(std::FILE* out);

int askHelp(const std::string&, const char*, std::FILE* out, std::FILE*) {
    help(out);
    return 0;
}
int askVersion(const std::string&, const char* version, std::FILE* out, std::FILE*) {
    std::fprintf(out, "orrery_batch %s\n", version);
    return 0;
}
int askLaunch(const std::string& launcher, const char*, std::FILE* out, std::FILE* err) {
    return printLaunchWords(launcher, out, err);
}
int askBadEnds(const std::string& launcher, const char*, std::FILE* out, std::FILE* err) {
    return printBadEnds(launcher, out, err);
}

const Declared kOptions[] = {
    {"--seconds", "S", "end the run after S seconds of turning", secondsInto(&Options::seconds)},
    {"--frames", "N", "end the run after N redraws",
     [](Options* o, const std::string& v, std::string* why) {
         if (frames(v, &o->frames)) return true;
         *why =
             "needs a whole number from 1 to " + std::to_string(kMostFrames) + ", not '" + v + "'";
         return false;
     }},
    {"--rank0-only", nullptr, "press in rank 0's window alone",
     [](Options* o, const std::string&, std::string*) { return o->rankZeroOnly = true; }},
    {"--shot", "DIR", "save the window in DIR as rank-R.png or orrery.png",
     [](Options* o, const std::string& v, std::string* why) {
         o->shotDir = v;
         if (!v.empty()) return true;
         *why = "needs a folder";
         return false;
     }},
    {"--use-display", nullptr, "use DISPLAY, not an X server of its own",
     [](Options* o, const std::string&, std::string*) { return o->useDisplay = true; }},
    {"--window-timeout", "S", "wait S s for the window and an unpressed redraw (120)",
     secondsInto(&Options::windowTimeout)},
    {"--stall-timeout", "S", "fail after S s without a timing line once pressed (60)",
     secondsInto(&Options::stallTimeout)},
    {"--close-timeout", "S", "end it if its window stays S s after the close (10)",
     secondsInto(&Options::closeTimeout)},
    {"--server-arg", "ARG", "one more argument for Xvfb",
     [](Options* o, const std::string& v, std::string*) {
         o->serverArgs.push_back(v);
         return true;
     }},
    {"--print-launch", "LAUNCHER", "print how a job starts under LAUNCHER, a word a line", nullptr,
     askLaunch},
    {"--print-bad-ends", "LAUNCHER", "print what LAUNCHER writes of a rank that ended badly",
     nullptr, askBadEnds},
    {"--help", nullptr, "print this help and end", nullptr, askHelp},
    {"--version", nullptr, "print the version and end", nullptr, askVersion},
};

// The declared option `arg` names, with its value when given after "=".
const Declared* declared(const std::string& arg, std::string* value, bool* inlineValue) {
    for (const Declared& d : kOptions) {
        const std::string name = d.name;
        *inlineValue = d.value != nullptr && arg.rfind(name + "=", 0) == 0;
        if (arg == name || *inlineValue) {
            if (*inlineValue) *value = arg.substr(name.size() + 1);
            return &d;
        }
    }
    return nullptr;
}

void help(std::FILE* out) {
    std::fprintf(
        out,
        "%s\n\nRuns PROGRAM (orrery_single, or a rank of orrery_cluster) unattended on an\n"
        "X server of its own: sets it turning, ends the run, saves the window on\n"
        "request, closes it and ends as PROGRAM ends.\n\n",
        kUsage);
    auto left = [](const Declared& d) {
        return std::string(d.name) + (d.value ? std::string(" ") + d.value : "");
    };
    int width = 0;
    for (const Declared& d : kOptions) width = std::max(width, static_cast<int>(left(d).size()));
    for (const Declared& d : kOptions)
        std::fprintf(out, "  %-*s  %s\n", width, left(d).c_str(), d.help);
    std::fputs(
        "\nExit status: PROGRAM's (128+N when signal N ended it); 2 on bad usage; 125\n"
        "when the X server, the window, the screenshot or the run failed, or LAUNCHER\n"
        "cannot be run; 126 or 127 when PROGRAM cannot be run or is not found.\n",
        out);
}

int badUsage(std::FILE* err, const std::string& why) {
    std::fprintf(err, "orrery_batch: %s\n%s\n", why.c_str(), kUsage);
    return 2;
}

}  // namespace

int parseOptions(const std::vector<std::string>& args, const char* version, Options* o,
                 std::FILE* out, std::FILE* err) {
    *o = Options{};
    size_t i = 0;
    for (; i < args.size() && args[i] != "--"; ++i) {
        const std::string& a = args[i];
        std::string value;
        bool inlineValue = false;
        const Declared* d = declared(a, &value, &inlineValue);
        if (d == nullptr) {
            if (a.empty() || a[0] != '-')
                return badUsage(err, "put '--' before the program: orrery_batch [OPTIONS] -- " + a);
            return badUsage(err, "unknown option '" + a + "'");
        }
        if (d->value != nullptr && !inlineValue) {
            // A word that is an option ("--shot -- orrery_single") is not
            // a value; "--shot=--" says it is meant.
            if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0)
                return badUsage(err, a + " needs a value");
            value = args[++i];
        }
        if (d->ask != nullptr) return d->ask(value, version, out, err);
        std::string why;
        if (!d->take(o, value, &why)) return badUsage(err, std::string(d->name) + " " + why);
    }
    if (i >= args.size()) return badUsage(err, "no '--' before the program");
    o->program.assign(args.begin() + static_cast<long>(i) + 1, args.end());
    if (o->program.empty() || o->program[0].empty()) return badUsage(err, "no program after '--'");
    if (o->seconds < 0 && o->frames < 0)
        return badUsage(err, "say when the run ends: --seconds S, --frames N, or both");
    if (o->useDisplay && !o->serverArgs.empty())
        return badUsage(err, "--server-arg is for a server of its own, not with --use-display");
    return -1;
}

}  // namespace batch
