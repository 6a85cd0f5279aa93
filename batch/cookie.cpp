#include "cookie.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace batch {

namespace {

// Xauthority's fields: a 16-bit big-endian length, then the bytes.
void field(std::string* out, const std::string& bytes) {
    out->push_back(static_cast<char>((bytes.size() >> 8) & 0xff));
    out->push_back(static_cast<char>(bytes.size() & 0xff));
    *out += bytes;
}

}  // namespace

bool writeCookieFile(const std::string& path, std::string* why) {
    char cookie[16];
    if (getrandom(cookie, sizeof cookie, 0) != static_cast<ssize_t>(sizeof cookie)) {
        *why = std::string("no random bytes for the X server's cookie: ") + std::strerror(errno);
        return false;
    }
    // Family 0xffff (FamilyWild) with no address and no display number:
    // the entry serves whichever display number the server picks.
    std::string entry = "\xff\xff";
    field(&entry, "");
    field(&entry, "");
    field(&entry, "MIT-MAGIC-COOKIE-1");
    field(&entry, std::string(cookie, sizeof cookie));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok =
        fd >= 0 && write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
    const int e = errno;
    if (fd >= 0) ok = close(fd) == 0 && ok;
    if (!ok) *why = "cannot write " + path + ": " + std::strerror(e);
    return ok;
}

}  // namespace batch
