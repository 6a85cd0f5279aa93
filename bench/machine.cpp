#include "machine.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace bench {

namespace {

std::string firstLine(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 1);
    return "";
}

}  // namespace

std::string machine() {
    utsname u{};
    uname(&u);
    std::string cpu = firstLine("/proc/cpuinfo", "model name");
    while (!cpu.empty() && cpu.front() == ' ') cpu.erase(0, 1);
    const long memKiB = std::atol(firstLine("/proc/meminfo", "MemTotal").c_str());
    return cpu + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, " +
           std::to_string(memKiB / (1024 * 1024)) + " GiB; Linux " + u.release;
}

}  // namespace bench
