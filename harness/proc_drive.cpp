#include "proc_drive.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

#include "proc/internal.h"
#include "proc/tempdir.h"

namespace proc {
inline namespace drive {

namespace {

// A status field in KiB ("VmRSS:"), or -1.
long statusKiB(pid_t pid, const char* field) {
    const std::string status = procText(pid, "status");
    const size_t at = status.find(field);
    if (at == std::string::npos) return -1;
    return std::atol(status.c_str() + at + std::strlen(field));
}

// One thread's voluntary context switches, or -1.
long threadWakeUps(pid_t pid, const std::string& tid) {
    const std::string status = procText(pid, "task/" + tid + "/status");
    const char field[] = "\nvoluntary_ctxt_switches:";
    const size_t at = status.find(field);
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + sizeof field - 1);
}

}  // namespace

std::vector<ProcInfo> allProcs() {
    std::vector<ProcInfo> all;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
            ProcInfo info = readProc(std::atoi(e->d_name));
            if (info.pid > 0) all.push_back(std::move(info));
        }
        closedir(d);
    }
    return all;
}

bool stopped(pid_t pid) { return readProc(pid).state == 'T'; }

double cpuSeconds(pid_t pid) {
    const ProcInfo p = readProc(pid);
    return p.pid > 0 ? p.cpuSeconds : -1;
}

std::string environOf(pid_t pid, const std::string& name) {
    std::istringstream in(procText(pid, "environ"));
    const std::string key = name + "=";
    std::string var;
    while (std::getline(in, var, '\0'))
        if (var.rfind(key, 0) == 0) return var.substr(key.size());
    return "";
}

long residentKiB(pid_t pid) { return statusKiB(pid, "VmRSS:"); }
long peakResidentKiB(pid_t pid) { return statusKiB(pid, "VmHWM:"); }

long wakeUps(pid_t pid) {
    const std::vector<std::string> threads = threadsOf(pid);
    if (threads.empty()) return -1;
    long all = 0;
    for (const std::string& t : threads) {
        const long n = threadWakeUps(pid, t);
        if (n < 0) return -1;
        all += n;
    }
    return all;
}

bool asleepInSyscall(pid_t pid, long* switches) {
    // Every thread: a main thread that waits for its workers (a software
    // renderer's, say) sleeps while the work goes on beside it.
    const std::vector<std::string> threads = threadsOf(pid);
    if (threads.empty()) return false;
    long all = 0;
    for (const std::string& t : threads) {
        const std::string task = "task/" + t + "/";
        const std::string sc = procText(pid, task + "syscall");
        if (sc.empty() || sc.compare(0, 7, "running") == 0) return false;
        if (sc[0] == '-') return false;  // not in a system call at all
        // "TID (COMM) STATE ...": the state follows the last ')'.
        const std::string stat = procText(pid, task + "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S')
            return false;
        const long n = threadWakeUps(pid, t);
        if (n < 0) return false;
        all += n;
    }
    *switches = all;
    return true;
}

bool isQuiet(pid_t pid) {
    long first = 0, second = 0;
    if (!asleepInSyscall(pid, &first)) return false;
    detail::napMs(2);
    return asleepInSyscall(pid, &second) && first == second;
}

void readNewLines(const std::string& text, size_t* readUpTo,
                  const std::function<void(const std::string&)>& take) {
    for (size_t nl = text.find('\n', *readUpTo); nl != std::string::npos;
         nl = text.find('\n', *readUpTo)) {
        const std::string line = text.substr(*readUpTo, nl - *readUpTo);
        *readUpTo = nl + 1;
        take(line);
    }
}

namespace {

// "PID.START-XXXXXX", the rest of a marked folder's name: its owner's pid
// and start time, or -1 when `rest` is not such a name.
pid_t ownerOf(const std::string& rest, unsigned long long* start) {
    char* end = nullptr;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    if (end == rest.c_str() || *end != '.' || pid <= 0) return -1;
    const char* s = end + 1;
    *start = std::strtoull(s, &end, 10);
    if (end == s || *end != '-' || std::string(end + 1).size() != 6) return -1;
    return static_cast<pid_t>(pid);
}

}  // namespace

std::string markedPrefix(const std::string& prefix) {
    std::string base = tempBase();
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    std::vector<std::string> gone;
    if (DIR* d = opendir(base.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind(prefix + "-", 0) != 0) continue;
            unsigned long long start = 0;
            const pid_t pid = ownerOf(name.substr(prefix.size() + 1), &start);
            if (pid < 0 || stillRuns(pid, start)) continue;
            struct stat st {};
            const std::string folder = base + "/" + name;
            if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
                gone.push_back(folder);
        }
        closedir(d);
    }
    std::error_code ignored;
    for (const std::string& folder : gone) std::filesystem::remove_all(folder, ignored);
    return prefix + "-" + std::to_string(getpid()) + "." +
           std::to_string(readProc(getpid()).startTicks);
}

}  // namespace drive
}  // namespace proc
