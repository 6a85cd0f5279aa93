#include "task.h"

#include <cstdlib>
#include <vector>

#include "table.h"

namespace batch {

namespace {

// The first of `names` that holds a whole number, or -1.
long firstWhole(const std::vector<std::string>& names, const char* (*lookup)(const char* name)) {
    for (const std::string& name : names) {
        const char* v = lookup(name.c_str());
        if (v == nullptr || *v < '0' || *v > '9') continue;
        char* end = nullptr;
        const long r = std::strtol(v, &end, 10);
        if (*end == '\0') return r;
    }
    return -1;
}

}  // namespace

long taskRank(const char* (*lookup)(const char* name)) {
    static const std::vector<std::string> names = launchers::rankVariables();
    return firstWhole(names, lookup);
}

long taskCount(const char* (*lookup)(const char* name)) {
    static const std::vector<std::string> names = launchers::sizeVariables();
    const long n = firstWhole(names, lookup);
    return n < 1 ? 1 : n;
}

int linesPerRedraw(const std::string& program) {
    const size_t slash = program.rfind('/');
    const std::string base = slash == std::string::npos ? program : program.substr(slash + 1);
    const std::string name = "orrery_cluster";
    return base == name || base.rfind(name + ".", 0) == 0 ? 2 : 1;
}

std::string shotPath(const std::string& dir, long rank) {
    const std::string file = rank < 0 ? "orrery.png" : "rank-" + std::to_string(rank) + ".png";
    return dir.back() == '/' ? dir + file : dir + "/" + file;
}

}  // namespace batch
