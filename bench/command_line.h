// The benchmarks' command lines: an option that takes a whole number, and
// the one operand, the folder the report goes to.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"

namespace bench {

// A whole number of at least `least`, into `field`.
template <class T, class N>
cli::Take<T> atLeast(const char* name, unsigned long least, N T::*field) {
    return [name, least, field](T* o, const std::string& v, std::string* why) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(v.c_str(), &end, 10);
        if (v.empty() || v[0] == '-' || *end != '\0' || n > 1000000000UL)
            *why = std::string(name) + " needs a number";
        else if (n < least)
            *why = std::string(name) + " needs at least " + std::to_string(least);
        else
            o->*field = static_cast<N>(n);
        return why->empty();
    };
}

// Reads the command line by `table` into `*o`, whose `outDir` takes the
// one operand: -1 to go on, else the status to end with.
template <class T>
int readCommandLine(const cli::Table<T>& table, const std::vector<std::string>& args, T* o) {
    table.start(o);
    for (size_t i = 0; i < args.size(); ++i) {
        const cli::Read r = table.read(args, &i, o, stdout, stderr, "");
        if (r.what == cli::Read::end) return r.status;
        if (r.what == cli::Read::operand && !o->outDir.empty())
            return table.refuse(stderr, "one OUTDIR, not " + o->outDir + " and " + args[i]);
        if (r.what == cli::Read::operand) o->outDir = args[i];
    }
    if (o->outDir.empty()) return table.refuse(stderr, "no OUTDIR");
    return -1;
}

}  // namespace bench
