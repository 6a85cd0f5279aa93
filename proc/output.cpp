#include "proc/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace proc {

bool writeAll(int fd, const char* data, size_t n, size_t* written) {
    size_t done = 0;
    while (done < n) {
        const ssize_t k = write(fd, data + done, n - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            if (k == 0) errno = EIO;
            break;
        }
        done += static_cast<size_t>(k);
    }
    if (written != nullptr) *written = done;
    return done == n;
}

int endOutput(const char* program, int status, int failure) {
    // A write that failed on the way left its reason in errno, as a rule:
    // nothing since has had cause to change it.
    const int earlier = errno;
    const bool pending = __fpending(stdout) > 0;
    const bool failedBefore = std::ferror(stdout) != 0;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    int error = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (!closed && error == 0) error = errno;
    if (failedBefore && error == 0) error = earlier;
    const bool closedAtStart = !pending && !failedBefore && error == EBADF;
    if ((flushed && closed && !failedBefore) || error == EPIPE || closedAtStart) return status;
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
                 error != 0 ? std::strerror(error) : "an earlier write failed");
    return status == 0 ? failure : status;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// A folder where others may make files but only their owners remove
// them: /tmp, /var/tmp, a shared scratch.
bool sharedSticky(const struct stat& folder) {
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// Another user's, as the kernel's rules see it: neither this user's nor
// the folder's owner's.
bool strangers(uid_t owner, const struct stat& folder) {
    return owner != geteuid() && owner != folder.st_uid;
}

std::string uidText(uid_t uid) { return "uid " + std::to_string(uid); }

// The most links followed, as the kernel allows.
constexpr int kMostLinks = 40;

}  // namespace

bool resolveTarget(const std::string& given, Target* t, std::string* why) {
    *t = Target{};
    t->given = given;
    std::string path = given;
    for (int links = 0;; ++links) {
        struct stat st {}, folder{};
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                *why = std::strerror(errno);
                return false;
            }
            t->path = path;  // a new file: made beside, renamed into place
            return true;
        }
        const std::string dir = folderOf(path);
        const bool inFolder = stat(dir.c_str(), &folder) == 0;
        if (S_ISLNK(st.st_mode)) {
            if (inFolder && sharedSticky(folder) && strangers(st.st_uid, folder)) {
                *why = (path == given ? std::string("it") : path) +
                       " is a symbolic link of another user's (" + uidText(st.st_uid) +
                       ") in the shared folder " + dir + ", which is not followed";
                return false;
            }
            // A descriptor's link (/dev/stdout is /proc/self/fd/1) names
            // no path to follow: what it leads to is written in place, as a
            // redirect to it would be.
            if (path.rfind("/proc/", 0) == 0) {
                if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
                    *why = std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno);
                    return false;
                }
                t->path = path;
                t->exists = true;
                return true;
            }
            if (links == kMostLinks) {
                *why = std::strerror(ELOOP);
                return false;
            }
            std::vector<char> to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
            const ssize_t n = readlink(path.c_str(), to.data(), to.size());
            if (n < 0 || static_cast<size_t>(n) >= to.size()) {
                *why = std::strerror(n < 0 ? errno : ENAMETOOLONG);
                return false;
            }
            const std::string next(to.data(), static_cast<size_t>(n));
            path = next.front() == '/' || dir == "." ? next : dir + "/" + next;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            *why = std::strerror(EISDIR);
            return false;
        }
        if ((S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && inFolder && sharedSticky(folder) &&
            strangers(st.st_uid, folder)) {
            *why = (path == given ? std::string("it") : path) + " is " +
                   (S_ISFIFO(st.st_mode) ? "a FIFO" : "a file") + " of another user's (" +
                   uidText(st.st_uid) + ") in the shared folder " + dir + ", which is not written";
            return false;
        }
        // Replaced only where a plain redirect could have written it.
        if (S_ISREG(st.st_mode) && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            *why = std::strerror(errno);
            return false;
        }
        t->path = path;
        t->exists = true;
        t->regular = S_ISREG(st.st_mode);
        t->mode = st.st_mode & 07777;
        t->dev = st.st_dev;
        t->ino = st.st_ino;
        return true;
    }
}

bool targetUnchanged(const Target& t) {
    struct stat st {};
    if (lstat(t.path.c_str(), &st) != 0) return errno == ENOENT && !t.exists;
    return t.exists && st.st_dev == t.dev && st.st_ino == t.ino;
}

}  // namespace proc
