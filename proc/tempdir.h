// A private folder under the temporary folder, removed with all it holds
// by its handle.
#pragma once

#include <string>

namespace proc {

// The temporary folder: TMPDIR when it names a folder this process can
// write in (a cluster's node-local or per-job scratch), /tmp otherwise.
std::string tempBase();

// Asks a TempDir to name its owner, for a caller that may be ended outright.
enum class Owned { Marked };

class TempDir {
public:
    // Makes BASE/PREFIX-XXXXXX, under tempBase().
    explicit TempDir(const std::string& prefix = "xkit");
    // Makes BASE/PREFIX-PID.START-XXXXXX, with this process's pid and start
    // time, after removing every such folder of this user whose process
    // has gone: one that a SIGKILL (a test's timeout) left is removed by
    // the next of its kind.
    TempDir(const std::string& prefix, Owned);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }  // "" when it could not be made
    // Removes it now, with all it holds, instead of at the handle's end.
    void remove();

private:
    std::string path_;
};

}  // namespace proc
