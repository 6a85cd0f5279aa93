// A private folder under /tmp, removed with all it holds by its handle.
#pragma once

#include <string>

namespace xkit {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "xkit");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }  // "" when it could not be made
    // Removes it now, with all it holds, instead of at the handle's end.
    void remove();

private:
    std::string path_;
};

}  // namespace xkit
