// What a task leaves behind when it cannot clean up at all (a batch
// system's kill of every process of the job at once), and how the next run
// of the same user finds it: each private folder holds an owner note that
// names the wrapper, by pid and start time, and where that pid means
// something: the host, its boot, the PID namespace and the user; once its
// server is up, the server's display too. A folder whose owner is surely
// gone goes, and the socket and lock file of its display with it when
// nothing listens there. The temporary folder may be shared between hosts
// (a parallel file system's scratch) and between PID namespaces
// (containers sharing /tmp): a note that names another host, boot or
// namespace, or names none, is never taken for a dead owner's. While a
// screenshot is written, the note names its temporary file too, which goes
// with the folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace batch {

// The prefix of every private folder's name.
extern const char kFolderPrefix[];

// The prefix of this process's private folder: kFolderPrefix, then its
// maker's pid and start time and a mark of where they mean something (the
// host, its boot, the PID namespace and the user), so that a folder whose
// maker was killed before it wrote the owner note is known by its name
// alone: "orrery-task-PID.START.MARK".
std::string folderPrefix();

// A folder's owner, as its note names it.
struct OwnerNote {
    long pid = -1;
    unsigned long long start = 0;  // the process's start time, in clock ticks after boot
    unsigned long uid = 0;
    std::string host, boot, pidNamespace;  // boot: the kernel's boot id
    std::string display;                   // "" before the server is up
    long server = -1;                      // the server's pid, which its lock file names
    std::string temporary;                 // a file being written beside its target
};

// Removes `path`, a temporary file the wrapper was writing, if it is still
// a plain file of this user's; whether it was.
bool removeTemporary(const std::string& path);

// This process, here and now, with `display` and its server.
OwnerNote thisProcess(const std::string& display, long server = -1);

// The owner note in `folder`, written in one step; false when it cannot be.
bool writeOwner(const std::string& folder, const OwnerNote& note);
inline bool writeOwner(const std::string& folder, const std::string& display, long server = -1) {
    return writeOwner(folder, thisProcess(display, server));
}

// The private folders of this user under each of `bases` whose owner has
// surely gone, and the sockets and lock files their servers left: removed.
// Returns what was removed, for a caller that reports it.
std::vector<std::string> sweepLeftovers(const std::vector<std::string>& bases);

}  // namespace batch
