// Private folders under the temporary folder.
#include "proc/tempdir.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "proc/procfs.h"

namespace proc {

std::string tempBase() {
    const char* given = getenv("TMPDIR");
    struct stat st {};
    if (given != nullptr && given[0] == '/' && stat(given, &st) == 0 && S_ISDIR(st.st_mode) &&
        access(given, W_OK | X_OK) == 0)
        return given;
    return "/tmp";
}

namespace {

std::string baseFolder() {
    std::string base = tempBase();
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

// "PID.START-XXXXXX", the rest of an owned folder's name: its owner's pid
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

void sweepOwned(const std::string& base, const std::string& prefix) {
    std::vector<std::string> gone;
    if (DIR* d = opendir(base.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind(prefix + "-", 0) != 0) continue;
            unsigned long long start = 0;
            const pid_t pid = ownerOf(name.substr(prefix.size() + 1), &start);
            if (pid < 0) continue;
            if (stillRuns(pid, start)) continue;
            struct stat st {};
            const std::string folder = base + "/" + name;
            if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
                gone.push_back(folder);
        }
        closedir(d);
    }
    std::error_code ignored;
    for (const std::string& folder : gone) std::filesystem::remove_all(folder, ignored);
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    std::string tmpl = baseFolder() + "/" + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::TempDir(const std::string& prefix, Owned) {
    const std::string base = baseFolder();
    sweepOwned(base, prefix);
    std::string tmpl = base + "/" + prefix + "-" + std::to_string(getpid()) + "." +
                       std::to_string(readProc(getpid()).startTicks) + "-XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace proc
