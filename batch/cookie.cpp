/*
 * Puts 16 bytes from the kernel into one entry and stores it in a file it must create itself,
 * reporting the step that failed through `why`.
 */
#include "cookie.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xauth.h"

namespace batch {

bool writeCookieFile(const std::string& path, std::string* why) {
    char cookie[16];
    if (getrandom(cookie, sizeof cookie, 0) != static_cast<ssize_t>(sizeof cookie)) {
        *why = std::string("no random bytes for the X server's cookie: ") + std::strerror(errno);
        return false;
    }
    // The entry serves whichever display number the server picks.
    const std::string entry = xkit::wildCookieEntry(std::string(cookie, sizeof cookie));
    // An existing path is refused, and mode 0600 holds from creation on.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok =
        fd >= 0 && write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
    // Saved before close, which may change errno.
    const int e = errno;
    if (fd >= 0) ok = close(fd) == 0 && ok;
    if (!ok) *why = "cannot write " + path + ": " + std::strerror(e);
    return ok;
}

}  // namespace batch
