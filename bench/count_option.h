// An option of the benchmarks' tables that takes a whole number.
#pragma once

#include <cstdlib>
#include <string>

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

}  // namespace bench
