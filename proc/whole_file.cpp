#include "proc/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "proc/output.h"

namespace proc {

bool nameBeside(const std::string& path, std::string* name,
                const std::function<bool(const std::string& name)>& make) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    const std::string folder = folderOf(path);
    for (int tries = 0; tries < 100; ++tries) {
        *name = (folder == "/" ? "" : folder) + "/." + baseOf(path) + ".";
        for (int i = 0; i < 6; ++i) *name += kLetters[random() % (sizeof kLetters - 1)];
        if (make(*name)) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool writeWhole(const std::string& path, const std::string& text, mode_t mode, Kept kept,
                std::string* why) {
    std::string temporary;
    int fd = -1;
    const bool named = nameBeside(path, &temporary, [&fd](const std::string& name) {
        fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd >= 0;
    });
    if (!named) {
        *why = std::strerror(errno);
        return false;
    }
    bool ok = writeAll(fd, text.data(), text.size()) && fchmod(fd, mode) == 0 &&
              (kept == Kept::forThisBoot || fsync(fd) == 0);
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        *why = std::strerror(error);
    }
    return ok;
}

}  // namespace proc
