// The machine a benchmark runs on, as its reports name it.
#pragma once

#include <string>

namespace bench {

// CPU, cores, memory, kernel.
std::string machine();

}  // namespace bench
