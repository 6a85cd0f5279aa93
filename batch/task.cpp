#include "task.h"

#include <string>

#include "outside.h"
#include "proc/output.h"
#include "table.h"

namespace batch {

long taskRank(const char* (*lookup)(const char* name)) { return launchers::taskRank(lookup); }

long taskCount(const char* (*lookup)(const char* name)) {
    const long n = launchers::jobSize(lookup);
    return n < 1 ? 1 : n;
}

int linesPerRedraw(const std::string& program) {
    const std::string base = proc::baseOf(program);
    const std::string name = kClusterProgram;
    return base == name || base.rfind(name + ".", 0) == 0 ? kClusterLinesPerRedraw : 1;
}

std::string shotPath(const std::string& dir, long rank) {
    const std::string file = rank < 0 ? "orrery.png" : "rank-" + std::to_string(rank) + ".png";
    return dir.back() == '/' ? dir + file : dir + "/" + file;
}

}  // namespace batch
