#include "summary_drive.h"

#include <cstdio>
#include <cstdlib>

namespace summary {
inline namespace drive {

Parsed readText(const std::string& text) {
    std::string copy = text;
    std::FILE* in = copy.empty() ? std::fopen("/dev/null", "r")
                                 : fmemopen(copy.data(), copy.size(), "r");
    if (in == nullptr) std::abort();
    Parsed p;
    if (!readStream(in, &p)) std::abort();
    std::fclose(in);
    return p;
}

}  // namespace drive
}  // namespace summary
