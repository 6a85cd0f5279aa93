// Files that appear whole or not at all: written under a temporary name
// beside where they go, and renamed there once every byte is on disk, so
// that a reader never sees half of one, and a run that fails or is killed
// leaves what was there as it was.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace proc {

// Gives a new file beside `path` a name of its own, "dir/.name.XXXXXX":
// calls `make` with name after name until it makes the file there (true),
// or fails other than with EEXIST, which tries the next. False, with errno
// set, when no name could be made.
bool nameBeside(const std::string& path, std::string* name,
                const std::function<bool(const std::string& name)>& make);

// How far a whole file is kept: on disk before it is renamed, for a file
// that must outlive a crash of the machine; or only whole for the
// processes that read it, for a note that means nothing after a reboot.
enum class Kept { onDisk, forThisBoot };

// Writes `text` to `path` whole or not at all, with permissions `mode`:
// a new file beside it, written to the end (and flushed to disk, as `kept`
// says), renamed over `path` in one step; nothing left beside it when that
// fails. False, with why.
bool writeWhole(const std::string& path, const std::string& text, mode_t mode, Kept kept,
                std::string* why);

}  // namespace proc
