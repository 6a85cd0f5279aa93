// Private folders under the temporary folder.
#include "proc/tempdir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>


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

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    std::string tmpl = baseFolder() + "/" + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace proc
