#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace batch {

const char kUsage[] =
    "usage: orrery_batch [--seconds S] [--frames N] [--rank0-only] [--shot DIR] [--use-display]"
    " [--window-timeout S] [--server-arg ARG]... -- PROGRAM [ARGUMENTS...]";

namespace {

bool number(const std::string& text, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(*value);
}

bool whole(const std::string& text, long* value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

}  // namespace

bool parseOptions(const std::vector<std::string>& args, Options* o, std::string* why) {
    *o = Options{};
    size_t i = 0;
    // An option that takes a value: the next word, which must be there.
    auto value = [&](std::string* v) {
        if (i + 1 >= args.size()) {
            *why = args[i] + " needs a value";
            return false;
        }
        *v = args[++i];
        return true;
    };
    for (; i < args.size() && args[i] != "--"; ++i) {
        const std::string& a = args[i];
        std::string v;
        if (a == "--seconds") {
            if (!value(&v)) return false;
            if (!number(v, &o->seconds) || o->seconds <= 0) {
                *why = "--seconds needs a positive number of seconds, not '" + v + "'";
                return false;
            }
        } else if (a == "--frames") {
            if (!value(&v)) return false;
            if (!whole(v, &o->frames) || o->frames < 1) {
                *why = "--frames needs a positive whole number, not '" + v + "'";
                return false;
            }
        } else if (a == "--window-timeout") {
            if (!value(&v)) return false;
            if (!number(v, &o->windowTimeout) || o->windowTimeout <= 0) {
                *why = "--window-timeout needs a positive number of seconds, not '" + v + "'";
                return false;
            }
        } else if (a == "--shot") {
            if (!value(&o->shotDir)) return false;
            if (o->shotDir.empty()) {
                *why = "--shot needs a folder";
                return false;
            }
        } else if (a == "--server-arg") {
            if (!value(&v)) return false;
            o->serverArgs.push_back(v);
        } else if (a == "--rank0-only") {
            o->rankZeroOnly = true;
        } else if (a == "--use-display") {
            o->useDisplay = true;
        } else {
            *why = "unknown option '" + a + "'";
            return false;
        }
    }
    if (i >= args.size()) {
        *why = "no '--' before the program";
        return false;
    }
    o->program.assign(args.begin() + static_cast<long>(i) + 1, args.end());
    if (o->program.empty() || o->program[0].empty()) {
        *why = "no program after '--'";
        return false;
    }
    if (o->seconds < 0 && o->frames < 0) {
        *why = "say when the run ends: --seconds S, --frames N, or both";
        return false;
    }
    if (o->useDisplay && !o->serverArgs.empty()) {
        *why = "--server-arg is for a server of its own, not with --use-display";
        return false;
    }
    return true;
}

}  // namespace batch
