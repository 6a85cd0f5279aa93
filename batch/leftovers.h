// What a task leaves behind when it cannot clean up at all (a batch
// system's kill of every process of the job at once), and how the next run
// of the same user on that node finds it: each private folder holds an
// owner file, the wrapper's pid and start time and, once its server is up,
// the server's display. A folder whose owner is gone goes, and the socket
// of its display with it when nothing listens there.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace batch {

// The prefix of every private folder's name.
extern const char kFolderPrefix[];

// The owner file in `folder`: this process, and the display once known
// ("" before). False when it cannot be written.
bool writeOwner(const std::string& folder, const std::string& display);

// The private folders of this user under each of `bases` whose owner has
// gone, and the sockets their servers left: removed. Returns what was
// removed, for a caller that reports it.
std::vector<std::string> sweepLeftovers(const std::vector<std::string>& bases);

}  // namespace batch
