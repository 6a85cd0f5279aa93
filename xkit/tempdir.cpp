// Private folders under /tmp.
#include "tempdir.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace xkit {

TempDir::TempDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    // Cleared even if the removal failed, so a second call, or the destructor after a call, does
    // nothing.
    path_.clear();
}

}  // namespace xkit
