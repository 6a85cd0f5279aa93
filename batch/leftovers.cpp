#include "leftovers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "proc/procfs.h"
#include "proc/whole_file.h"
#include "xkit.h"

namespace batch {

const char kFolderPrefix[] = "orrery-task";

namespace {

constexpr char kOwnerFile[] = "owner";

// A folder with no owner note yet is a run's that was ended between making
// it and writing the note, or one that is starting now: it is left alone
// for this long.
constexpr time_t kUnclaimedSeconds = 600;

std::string firstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

std::string pidNamespace() {
    char target[128] = {};
    const ssize_t n = readlink("/proc/self/ns/pid", target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// The note as "key value" lines; a field of another kind, or a line
// without its key, makes it a note this version does not know.
bool readOwner(const std::string& folder, OwnerNote* o) {
    std::ifstream in(folder + "/" + kOwnerFile);
    bool pid = false, start = false, uid = false;
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        char* end = nullptr;
        if (key == "pid") {
            o->pid = std::strtol(value.c_str(), &end, 10);
            pid = end != value.c_str() && *end == '\0';
        } else if (key == "start") {
            o->start = std::strtoull(value.c_str(), &end, 10);
            start = end != value.c_str() && *end == '\0';
        } else if (key == "uid") {
            o->uid = std::strtoul(value.c_str(), &end, 10);
            uid = end != value.c_str() && *end == '\0';
        } else if (key == "host") {
            o->host = value;
        } else if (key == "boot") {
            o->boot = value;
        } else if (key == "pidns") {
            o->pidNamespace = value;
        } else if (key == "display") {
            o->display = value;
        } else if (key == "temporary") {
            o->temporary = value;
        } else if (key == "server") {
            o->server = std::strtol(value.c_str(), nullptr, 10);
        }
    }
    return pid && start && uid;
}

// Its owner has surely gone: the note is of the host, boot, PID namespace
// and user `here` names, where its pid and start time name no running
// process. Of a note that names anything else nothing is known.
bool ownerGone(const OwnerNote& o, const OwnerNote& here) {
    if (o.host.empty() || o.boot.empty() || o.pidNamespace.empty()) return false;
    if (o.host != here.host || o.boot != here.boot || o.pidNamespace != here.pidNamespace ||
        o.uid != here.uid)
        return false;
    return !proc::stillRuns(static_cast<pid_t>(o.pid), o.start);
}

}  // namespace

namespace {

// Where a pid means something, as a mark: FNV-1a of the host, the boot, the
// PID namespace and the user, in hex.
std::string placeMark(const OwnerNote& n) {
    unsigned long long h = 14695981039346656037ULL;
    for (const std::string& part :
         {n.host, std::string("\n"), n.boot, std::string("\n"), n.pidNamespace,
          std::string("\n"), std::to_string(n.uid)})
        for (const unsigned char c : part) h = (h ^ c) * 1099511628211ULL;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", h);
    return text;
}

// The maker a folder's name says, when it says one in this place:
// "orrery-task-PID.START.MARK-XXXXXX".
bool makerOf(const std::string& name, const OwnerNote& here, long* pid,
             unsigned long long* start) {
    const std::string head = std::string(kFolderPrefix) + "-";
    if (name.rfind(head, 0) != 0) return false;
    const std::string rest = name.substr(head.size());
    const size_t dot1 = rest.find('.'), dot2 = rest.find('.', dot1 + 1),
                 dash = rest.find('-', dot2 + 1);
    if (dot1 == std::string::npos || dot2 == std::string::npos || dash == std::string::npos)
        return false;
    if (rest.substr(dot2 + 1, dash - dot2 - 1) != placeMark(here)) return false;
    char* end = nullptr;
    const std::string p = rest.substr(0, dot1), t = rest.substr(dot1 + 1, dot2 - dot1 - 1);
    *pid = std::strtol(p.c_str(), &end, 10);
    if (p.empty() || *end != '\0' || *pid <= 0) return false;
    *start = std::strtoull(t.c_str(), &end, 10);
    return !t.empty() && *end == '\0';
}

}  // namespace

std::string folderPrefix() {
    const OwnerNote n = thisProcess("");
    return std::string(kFolderPrefix) + "-" + std::to_string(n.pid) + "." +
           std::to_string(n.start) + "." + placeMark(n);
}

bool removeTemporary(const std::string& path) {
    struct stat st {};
    return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == geteuid() && unlink(path.c_str()) == 0;
}

OwnerNote thisProcess(const std::string& display, long server) {
    OwnerNote n;
    n.pid = getpid();
    n.start = proc::readProc(getpid()).startTicks;
    n.uid = geteuid();
    n.host = hostName();
    n.boot = firstLine("/proc/sys/kernel/random/boot_id");
    n.pidNamespace = pidNamespace();
    n.display = display;
    n.server = server;
    return n;
}

bool writeOwner(const std::string& folder, const OwnerNote& note) {
    std::ostringstream text;
    text << "pid " << note.pid << "\nstart " << note.start << "\nuid " << note.uid << "\nhost "
         << note.host << "\nboot " << note.boot << "\npidns " << note.pidNamespace << "\ndisplay "
         << note.display << "\nserver " << note.server << "\n";
    if (!note.temporary.empty()) text << "temporary " << note.temporary << "\n";
    // Whole, so that a sweep never reads half of it; the owner's alone,
    // whatever the umask; for the processes of this boot, which alone it
    // tells of.
    std::string why;
    return proc::writeWhole(folder + "/" + kOwnerFile, text.str(), 0600, proc::Kept::forThisBoot,
                            &why);
}

std::vector<std::string> sweepLeftovers(const std::vector<std::string>& bases) {
    std::vector<std::string> removed;
    const std::string prefix = std::string(kFolderPrefix) + "-";
    const OwnerNote here = thisProcess("");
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
            // A note is written once the folder is made: a folder without
            // one is a run's that is starting now, or was ended before it
            // wrote the note.
            // Its name says its maker, in this place: surely gone when no
            // process of that pid and start time runs.
            OwnerNote o;
            const bool noted = std::filesystem::exists(folder + "/" + kOwnerFile);
            long maker = -1;
            unsigned long long made = 0;
            const bool named = !noted && makerOf(name, here, &maker, &made);
            if (named && proc::stillRuns(static_cast<pid_t>(maker), made)) continue;
            if (noted ? !readOwner(folder, &o) || !ownerGone(o, here)
                      : !named && std::time(nullptr) - st.st_mtime < kUnclaimedSeconds)
                continue;
            if (named) xkit::removeLocksNaming({static_cast<pid_t>(maker)});
            if (!o.display.empty()) {
                xkit::removeStaleSocket(o.display);
                if (o.server > 0 && !proc::alive(static_cast<pid_t>(o.server)))
                    xkit::removeLock(o.display, static_cast<pid_t>(o.server));
            }
            // A number its wrapper locked before the server was up names the
            // wrapper; once the note is known, whatever it locked is.
            if (noted)
                xkit::removeLocksNaming({static_cast<pid_t>(o.pid), static_cast<pid_t>(o.server)});
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            removed.push_back(folder);
            if (removeTemporary(o.temporary)) removed.push_back(o.temporary);
        }
    }
    return removed;
}

}  // namespace batch
