#include "leftovers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "xkit.h"

namespace batch {

const char kFolderPrefix[] = "orrery-task";

namespace {

constexpr char kOwnerFile[] = "owner";

// A folder with no owner file yet is a run's that was ended between making
// it and writing the file, or one that is starting now: it is left alone
// for this long.
constexpr time_t kUnclaimedSeconds = 600;

struct Owner {
    long pid = -1;
    unsigned long long start = 0;
    std::string display;
};

bool readOwner(const std::string& folder, Owner* o) {
    std::ifstream in(folder + "/" + kOwnerFile);
    return static_cast<bool>(in >> o->pid >> o->start) && (in >> o->display, true);
}

// Its owner is there still: the same process, by pid and start time.
bool ownerAlive(const Owner& o) { return xkit::stillRuns(static_cast<pid_t>(o.pid), o.start); }

}  // namespace

bool writeOwner(const std::string& folder, const std::string& display) {
    const std::string path = folder + "/" + kOwnerFile, next = path + ".new";
    {
        std::ofstream out(next);
        out << getpid() << ' ' << xkit::readProc(getpid()).startTicks << ' ' << display << '\n';
        if (!out.flush()) return false;
    }
    // In one step, so that a sweep never reads half of it.
    return std::rename(next.c_str(), path.c_str()) == 0;
}

std::vector<std::string> sweepLeftovers(const std::vector<std::string>& bases) {
    std::vector<std::string> removed;
    const std::string prefix = std::string(kFolderPrefix) + "-";
    for (const std::string& base : bases) {
        DIR* d = opendir(base.c_str());
        if (d == nullptr) continue;
        std::vector<std::string> names;
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) names.emplace_back(e->d_name);
        closedir(d);
        for (const std::string& name : names) {
            const std::string folder = base + "/" + name;
            struct stat st {};
            if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
                continue;
            Owner o;
            if (readOwner(folder, &o) ? ownerAlive(o)
                                      : std::time(nullptr) - st.st_mtime < kUnclaimedSeconds)
                continue;
            if (!o.display.empty()) xkit::removeStaleSocket(o.display);
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            removed.push_back(folder);
        }
    }
    return removed;
}

}  // namespace batch
