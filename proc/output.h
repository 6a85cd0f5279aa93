// Writing outputs as a careful tool does on a shared machine: every write
// checked to its end, and a path written only as the kernel's own rules for
// world-writable sticky folders (/tmp) would let a plain open() write it,
// whatever those rules are set to on this machine.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace proc {

// Writes all `n` bytes to `fd`, going on after a signal's interruption;
// false, with errno set, at the first write that fails. `written`, when
// given, is what went out before it.
bool writeAll(int fd, const char* data, size_t n, size_t* written = nullptr);

// What an output path leads to, once the links it is through are followed.
struct Target {
    std::string given;  // as the user named it
    std::string path;   // the file itself: no link
    bool exists = false;
    bool regular = false;  // a plain file, replaced by renaming over it; else
                           // written in place (a device, a FIFO, a descriptor)
    mode_t mode = 0;       // an existing file's permissions
    dev_t dev = 0;         // and its identity, for the check before it is
    ino_t ino = 0;         // replaced
};

// Follows `given` to the file it names, as the kernel would for a process
// of this user (fs.protected_symlinks, protected_fifos and
// protected_regular): a symbolic link in a sticky folder that others may
// write, whose owner is neither this user nor the folder's, is not
// followed; a FIFO or a plain file there of another such user is not
// written; a plain file that this user could not open for writing is not
// replaced. False, with why, when it may not be written.
bool resolveTarget(const std::string& given, Target* t, std::string* why);

// Whether the path still leads to what resolveTarget found (the same file,
// or still nothing): false when something was put there since.
bool targetUnchanged(const Target& t);

// The end of a program's standard output, as GNU tools end theirs: flushed
// and closed, and a write that failed said ("PROGRAM: cannot write standard
// output: why") and turned into `failure` when `status` was 0. A reader
// that left (EPIPE) was the user's choice (`| head`) and is no failure; a
// standard output closed at start that nothing was written to is none
// either.
int endOutput(const char* program, int status, int failure);

// The folder of a path ("." for a bare name) and its last part.
std::string folderOf(const std::string& path);
std::string baseOf(const std::string& path);

}  // namespace proc
