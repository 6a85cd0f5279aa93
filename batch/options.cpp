#include "options.h"

#include <cstdlib>

#include "launch_words.h"

namespace batch {

namespace {

// A number of seconds: digits, with an optional fraction; more than 0.
bool seconds(const std::string& text, double* value) {
    // `point` keeps the count of digits before the dot, with 0 for no dot yet, so ".5" is refused.
    // "12.5" ends with digits 3 and point 2; "5." ends with both at 1 and is refused below.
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
    // "0.0" has a good shape, so zero has to be refused here.
    return *value > 0 && *value < 1e9;
}

// A count of frames: digits alone, from 1 to kMostFrames.
bool frames(const std::string& text, long* value) {
    // Nineteen digits reach at most 9999999999999999999, which fits in 64 unsigned bits, so the
    // sum below cannot wrap before it is compared with the limit.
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

cli::Take<Options> secondsInto(const char* name, double Options::*field) {
    return [name, field](Options* o, const std::string& v, std::string* why) {
        if (seconds(v, &(o->*field))) return true;
        *why = std::string(name) +
               " needs a number of seconds (digits, and a fraction if need be), not '" + v + "'";
        return false;
    };
}

cli::Take<Options> flag(bool Options::*field) {
    return [field](Options* o, const std::string&, std::string*) { return o->*field = true; };
}

// Answers that end the command, from the launchers' table.
cli::Ask launcherWords(int (*print)(const std::string&, std::FILE*, std::FILE*)) {
    return [print](const std::string& launcher, const cli::Asked& to) {
        return print(launcher, to.out, to.err);
    };
}

constexpr unsigned kRun = 1, kAnswer = 2;  // the usage's forms

const char kAbout[] =
    "Runs PROGRAM (orrery_single, or a rank of orrery_cluster) unattended on an\n"
    "X server of its own: sets it turning, ends the run, saves the window on\n"
    "request, closes it and ends as PROGRAM ends.\n";
const char kExitStatus[] =
    "Exit status: PROGRAM's (128+N when signal N ended it); 2 on bad usage; 125\n"
    "when the X server, the window, the screenshot or the run failed, or LAUNCHER\n"
    "cannot be run; 126 or 127 when PROGRAM cannot be run or is not found.\n";

}  // namespace

const cli::Table<Options>& optionTable() {
    static const cli::Table<Options> table(
        {"orrery_batch",
         {{"", "-- PROGRAM [ARGUMENTS...]"}, {"", "", true}},
         kAbout,
         kExitStatus,
         "'",
         false},
        {
            {"--seconds", "S", "", "end the run after S seconds of turning",
             secondsInto("--seconds", &Options::seconds)},
            {"--frames", "N", "", "end the run after N redraws",
             [](Options* o, const std::string& v, std::string* why) {
                 if (frames(v, &o->frames)) return true;
                 *why = "--frames needs a whole number from 1 to " + std::to_string(kMostFrames) +
                        ", not '" + v + "'";
                 return false;
             }},
            {"--rank0-only", "", "", "press in rank 0's window alone",
             flag(&Options::rankZeroOnly)},
            {"--shot", "DIR", "", "save the window in DIR as rank-R.png or orrery.png",
             [](Options* o, const std::string& v, std::string* why) {
                 o->shotDir = v;
                 if (!v.empty()) return true;
                 *why = "--shot needs a folder";
                 return false;
             }},
            {"--use-display", "", "", "use DISPLAY, not an X server of its own",
             flag(&Options::useDisplay)},
            {"--window-timeout", "S", "120", "wait S s for the window and an unpressed redraw",
             secondsInto("--window-timeout", &Options::windowTimeout)},
            {"--stall-timeout", "S", "60", "fail after S s without a timing line once pressed",
             secondsInto("--stall-timeout", &Options::stallTimeout)},
            {"--close-timeout", "S", "10", "end it if its window stays S s after the close",
             secondsInto("--close-timeout", &Options::closeTimeout)},
            {"--server-arg", "ARG", "", "one more argument for Xvfb",
             [](Options* o, const std::string& v, std::string*) {
                 o->serverArgs.push_back(v);
                 return true;
             },
             nullptr, kRun, false, true},
            {"--print-launch", "LAUNCHER", "",
             "print how a job starts under LAUNCHER, a word a line", nullptr,
             launcherWords(printLaunchWords), kAnswer},
            {"--print-bad-ends", "LAUNCHER", "",
             "print what a job under LAUNCHER writes when it went wrong", nullptr,
             launcherWords(printBadEnds), kAnswer},
            cli::helpOption<Options>(kAnswer),
            cli::versionOption<Options>(kAnswer),
        });
    return table;
}

int parseOptions(const std::vector<std::string>& args, const char* version, Options* o,
                 std::FILE* out, std::FILE* err) {
    const cli::Table<Options>& table = optionTable();
    *o = Options{};
    table.start(o);
    size_t i = 0;
    for (; i < args.size() && args[i] != "--"; ++i) {
        const cli::Read r = table.read(args, &i, o, out, err, version);
        if (r.what == cli::Read::end) return r.status;
        if (r.what == cli::Read::operand)
            return table.refuse(
                err, "put '--' before the program: orrery_batch [OPTIONS] -- " + args[i]);
    }
    if (i >= args.size()) return table.refuse(err, "no '--' before the program");
    o->program.assign(args.begin() + static_cast<long>(i) + 1, args.end());
    if (o->program.empty() || o->program[0].empty())
        return table.refuse(err, "no program after '--'");
    if (o->seconds < 0 && o->frames < 0)
        return table.refuse(err, "say when the run ends: --seconds S, --frames N, or both");
    if (o->useDisplay && !o->serverArgs.empty())
        return table.refuse(err, "--server-arg is for a server of its own, not with --use-display");
    return -1;
}

}  // namespace batch
