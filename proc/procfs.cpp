// What /proc tells about processes.
#include "proc/procfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "proc/internal.h"

namespace proc {

namespace {

// Read with the system's own calls: the process table is read often (the
// tests' looks), and a stream's setup costs more than the reading.
std::string readFile(const std::string& path) {
    std::string all;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return all;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        all.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return all;
}

std::string procPath(pid_t pid, const std::string& file) {
    return "/proc/" + std::to_string(pid) + "/" + file;
}

}  // namespace

std::string procText(pid_t pid, const std::string& file) { return readFile(procPath(pid, file)); }

std::vector<std::string> threadsOf(pid_t pid) {
    std::vector<std::string> ids;
    if (DIR* d = opendir(procPath(pid, "task").c_str())) {
        while (dirent* e = readdir(d))
            if (std::isdigit(static_cast<unsigned char>(e->d_name[0]))) ids.push_back(e->d_name);
        closedir(d);
    }
    return ids;
}

ProcInfo readProc(pid_t pid) {
    ProcInfo info;
    // "PID (COMM) STATE PPID ..."; the name may hold spaces and brackets, so
    // it ends at the last ')'.
    const std::string s = procText(pid, "stat");
    const size_t open = s.find('('), close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return info;
    std::vector<std::string> f;
    for (size_t at = close + 1; at < s.size();) {
        at = s.find_first_not_of(" \n", at);
        if (at == std::string::npos) break;
        const size_t end = std::min(s.find_first_of(" \n", at), s.size());
        f.push_back(s.substr(at, end - at));
        at = end;
    }
    if (f.size() < 20) return info;
    info.pid = pid;
    info.comm = s.substr(open + 1, close - open - 1);
    info.state = f[0][0];
    info.ppid = std::atoi(f[1].c_str());
    info.pgid = std::atoi(f[2].c_str());
    info.sid = std::atoi(f[3].c_str());
    // utime and stime, fields 14 and 15 of the line, in clock ticks.
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    info.cpuSeconds = (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / ticks;
    info.startTicks = std::strtoull(f[19].c_str(), nullptr, 10);    // field 22
    if (f.size() > 35) info.exitSignal = std::atoi(f[35].c_str());  // field 38
    return info;
}

std::vector<ProcInfo> treeOf(pid_t root) {
    std::vector<ProcInfo> tree;
    std::vector<pid_t> next = {root};
    std::set<pid_t> seen;
    while (!next.empty()) {
        const pid_t pid = next.back();
        next.pop_back();
        if (!seen.insert(pid).second) continue;
        ProcInfo info = readProc(pid);
        if (info.pid <= 0) continue;
        tree.push_back(std::move(info));
        for (const std::string& t : threadsOf(pid)) {
            const std::string children = procText(pid, "task/" + t + "/children");
            for (size_t at = 0; at < children.size();) {
                char* end = nullptr;
                const long child = std::strtol(children.c_str() + at, &end, 10);
                if (end == children.c_str() + at) break;
                next.push_back(static_cast<pid_t>(child));
                at = static_cast<size_t>(end - children.c_str());
            }
        }
    }
    return tree;
}

std::vector<pid_t> descendants(pid_t root, const std::string& comm) {
    std::vector<pid_t> found;
    for (const ProcInfo& p : treeOf(root))
        if (p.pid != root && (comm.empty() || p.comm == comm)) found.push_back(p.pid);
    std::sort(found.begin(), found.end());
    return found;
}

bool alive(pid_t pid) { return readProc(pid).alive(); }

bool stillRuns(pid_t pid, unsigned long long startTicks) {
    const ProcInfo p = readProc(pid);
    return p.pid > 0 && p.startTicks == startTicks && p.alive();
}
pid_t parentOf(pid_t pid) { return readProc(pid).ppid; }
std::string commandName(pid_t pid) { return readProc(pid).comm; }
std::vector<std::string> argumentsOf(pid_t pid) {
    std::ifstream in(procPath(pid, "cmdline"));
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

}  // namespace proc
