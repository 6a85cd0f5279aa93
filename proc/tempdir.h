// A private folder under the temporary folder, removed with all it holds
// by its handle.
#pragma once

#include <string>

namespace proc {

// The temporary folder: TMPDIR when it names a folder this process can
// write in (a cluster's node-local or per-job scratch), /tmp otherwise.
std::string tempBase();

class TempDir {
public:
    // Makes BASE/PREFIX-XXXXXX, under tempBase().
    explicit TempDir(const std::string& prefix = "orrery");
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
