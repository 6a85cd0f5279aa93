#include "outputs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <tuple>

#include "proc/output.h"
#include "proc/whole_file.h"

namespace summary {

namespace {

// The signals that end a run, after which its temporary files go.
constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The temporary files of the run, for the handler of the signals that end
// it: a signal-safe copy of their names, removed as it ends.
constexpr int kMostTemporaries = 32;
char pending[kMostTemporaries][PATH_MAX];
volatile sig_atomic_t pendingCount = 0;
// The program drawing the picture, which ends with the run.
volatile sig_atomic_t drawing = 0;

void removePending(int sig) {
    if (drawing > 0) kill(static_cast<pid_t>(drawing), SIGTERM);
    for (sig_atomic_t i = 0; i < pendingCount; ++i)
        if (pending[i][0] != '\0') unlink(pending[i]);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Once: the signals that end a run remove its temporaries first; a signal
// ignored at start (nohup's SIGHUP) stays ignored.
void handleEndingSignals() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const int sig : kEnding) {
        struct sigaction before {};
        sigaction(sig, nullptr, &before);
        if (before.sa_handler == SIG_IGN) continue;
        struct sigaction now {};
        now.sa_handler = removePending;
        sigemptyset(&now.sa_mask);
        sigaction(sig, &now, nullptr);
    }
}

// Blocks the ending signals while the list changes.
class Blocked {
public:
    Blocked() {
        sigset_t all;
        sigemptyset(&all);
        for (const int sig : kEnding) sigaddset(&all, sig);
        sigprocmask(SIG_BLOCK, &all, &before_);
    }
    ~Blocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    Blocked(const Blocked&) = delete;
    Blocked& operator=(const Blocked&) = delete;

private:
    sigset_t before_{};
};

bool track(const std::string& name) {
    Blocked b;
    if (pendingCount >= kMostTemporaries || name.size() >= PATH_MAX) return false;
    std::memcpy(pending[pendingCount], name.c_str(), name.size() + 1);
    pendingCount = pendingCount + 1;
    return true;
}

void untrack(const std::string& name) {
    Blocked b;
    for (sig_atomic_t i = 0; i < pendingCount; ++i)
        if (name == pending[i]) pending[i][0] = '\0';
}

using proc::baseOf;
using proc::folderOf;

// The file a name stands for, as a key: an existing file's device and
// inode, or for one yet to be made, its folder's and its own name.
using Identity = std::tuple<dev_t, ino_t, std::string>;
bool identity(const std::string& path, Identity* id) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        *id = {st.st_dev, st.st_ino, ""};
        return true;
    }
    if (stat(folderOf(path).c_str(), &st) != 0) return false;
    *id = {st.st_dev, st.st_ino, baseOf(path)};
    return true;
}

}  // namespace

Outputs::~Outputs() {
    for (File& f : files_) {
        if (f.stream != nullptr) std::fclose(f.stream);
        if (f.fd >= 0) close(f.fd);  // a file of no name goes with it
        if (!f.temporary.empty() && !f.direct) {
            unlink(f.temporary.c_str());
            untrack(f.temporary);
        }
    }
}

namespace {

// A descriptor's file by a name of the process's own, by which it can be
// linked into a folder.
std::string byDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A new name beside `real`, "dir/.name.XXXXXX", given to the file of no
// name `fd` (linked there), and tracked for the signals' handler; false,
// with errno, when it cannot be.
bool linkBeside(const std::string& real, int fd, std::string* name) {
    return proc::nameBeside(real, name, [fd](const std::string& next) {
        if (!track(next)) {
            errno = EMFILE;
            return false;
        }
        if (linkat(AT_FDCWD, byDescriptor(fd).c_str(), AT_FDCWD, next.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        const int e = errno;
        untrack(next);
        errno = e;
        return false;
    });
}

}  // namespace

bool Outputs::make(const std::string& target, File* f, std::string* why) {
    handleEndingSignals();
    // Through the links it is, as far as another user's allow, to the file
    // it names, which is replaced; the links stay links.
    if (!proc::resolveTarget(target, &f->target, why)) return false;
    const std::string& real = f->target.path;
    if (f->target.exists && !f->target.regular) {
        // A device or a pipe (/dev/stderr, a FIFO of the user's) is written
        // as it is: it holds no file to replace.
        f->direct = true;
        return true;
    }
    if (f->target.exists) {
        f->mode = static_cast<int>(f->target.mode);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        f->mode = static_cast<int>(0666 & ~mask);
    }
    // A file of no name, which nothing but this process can reach, and
    // which goes with it however it ends.
    if (access("/proc/self/fd", X_OK) == 0) {
        f->fd = ::open(folderOf(real).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (f->fd >= 0) return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            *why = std::strerror(errno);
            return false;
        }
    }
    std::string name = folderOf(real) + "/." + baseOf(real) + ".XXXXXX";
    {
        Blocked b;
        const int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            *why = std::strerror(errno);
            return false;
        }
        close(fd);
        if (!track(name)) {
            unlink(name.c_str());
            *why = "too many outputs";
            return false;
        }
    }
    f->temporary = name;
    return true;
}

std::FILE* Outputs::open(const std::string& target, std::string* why) {
    File f;
    if (!make(target, &f, why)) return nullptr;
    if (f.fd >= 0) {
        const int own = dup(f.fd);  // the stream's, closed with it; f.fd stays for the link
        f.stream = own >= 0 ? fdopen(own, "w") : nullptr;
        if (f.stream == nullptr && own >= 0) close(own);
    } else {
        f.stream = std::fopen((f.direct ? f.target.path : f.temporary).c_str(), "w");
    }
    if (f.stream == nullptr) {
        *why = std::strerror(errno);
        if (f.fd >= 0) close(f.fd);
        if (!f.direct && !f.temporary.empty()) {
            unlink(f.temporary.c_str());
            untrack(f.temporary);
        }
        return nullptr;
    }
    files_.push_back(f);
    return f.stream;
}

bool Outputs::reserve(const std::string& target, std::string* path, int* fd,
                      std::string* readBack, std::string* why) {
    File f;
    if (!make(target, &f, why)) return false;
    files_.push_back(f);
    *fd = f.fd;
    *path = f.fd >= 0 ? "/dev/fd/" + std::to_string(f.fd) : f.direct ? f.target.path : f.temporary;
    *readBack = f.fd >= 0 ? byDescriptor(f.fd) : *path;
    return true;
}

bool Outputs::commit(std::string* why) {
    // Every file complete and on disk first; then the renames, which alone
    // touch the targets.
    for (File& f : files_) {
        bool ok = true;
        int error = 0;
        if (f.stream != nullptr) {
            ok = std::fflush(f.stream) == 0 && std::ferror(f.stream) == 0;
            error = errno;
            if (ok && !f.direct && fsync(fileno(f.stream)) != 0) {
                ok = false;
                error = errno;
            }
            if (std::fclose(f.stream) != 0 && ok) {
                ok = false;
                error = errno;
            }
            f.stream = nullptr;
        } else if (f.fd >= 0) {
            // Written by another program: on disk before it is put in place.
            ok = fsync(f.fd) == 0;
            error = errno;
        } else if (!f.direct) {
            const int fd = ::open(f.temporary.c_str(), O_RDONLY | O_CLOEXEC);
            ok = fd >= 0 && fsync(fd) == 0;
            error = errno;
            if (fd >= 0) close(fd);
        }
        if (ok && !f.direct &&
            (f.fd >= 0 ? fchmod(f.fd, static_cast<mode_t>(f.mode))
                       : chmod(f.temporary.c_str(), static_cast<mode_t>(f.mode))) != 0) {
            ok = false;
            error = errno;
        }
        if (!ok) {
            *why = "cannot write " + f.target.given + ": " + std::strerror(error != 0 ? error : EIO);
            return false;
        }
    }
    // All at once: no ending signal comes between two renames, so that the
    // run ends with every new file or every old one; and nothing is put
    // where something else has come since the path was looked at.
    Blocked held;
    for (const File& f : files_)
        if (!f.direct && !proc::targetUnchanged(f.target)) {
            *why = "cannot write " + f.target.given + ": " + f.target.path +
                   " changed while the run wrote it; nothing was replaced";
            return false;
        }
    // Each file of no name is given its name beside its target, then all
    // are renamed.
    for (File& f : files_) {
        if (f.direct || f.fd < 0) continue;
        if (!linkBeside(f.target.path, f.fd, &f.temporary)) {
            *why = "cannot write " + f.target.given + ": " + std::strerror(errno);
            f.temporary.clear();
            return false;
        }
        close(f.fd);
        f.fd = -1;
    }
    for (File& f : files_) {
        if (f.direct) continue;
        if (rename(f.temporary.c_str(), f.target.path.c_str()) != 0) {
            *why = "cannot write " + f.target.given + ": " + std::strerror(errno);
            return false;
        }
        untrack(f.temporary);
        f.temporary.clear();
    }
    return true;
}

void drawingBy(pid_t pid) {
    handleEndingSignals();
    drawing = pid;
}

bool inputsApart(const std::vector<std::string>& inputs, std::string* why) {
    // Each file once, with every name it was given by, in order.
    std::vector<std::pair<Identity, std::vector<std::string>>> files;
    size_t stdinCount = 0;
    for (const std::string& in : inputs) {
        if (in == "-") {
            ++stdinCount;
            continue;
        }
        Identity id;
        struct stat st {};
        // Only what is there and a file: a missing one is said when read.
        if (stat(in.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !identity(in, &id)) continue;
        auto at = std::find_if(files.begin(), files.end(),
                               [&](const auto& f) { return f.first == id; });
        if (at == files.end())
            files.push_back({id, {in}});
        else
            at->second.push_back(in);
    }
    bool apart = true;
    if (stdinCount > 1) {
        *why += "standard input (-) is given twice: it is read once, as one run\n";
        apart = false;
    }
    for (const auto& [id, names] : files) {
        if (names.size() < 2) continue;
        apart = false;
        const bool alike = std::all_of(names.begin(), names.end(),
                                       [&](const std::string& n) { return n == names[0]; });
        if (alike) {
            *why += names[0] + " is given " + std::to_string(names.size()) +
                    " times: each file is one run, counted once\n";
            continue;
        }
        for (size_t i = 1; i < names.size(); ++i)
            if (names[i] != names[0])
                *why += names[i] + " is " + names[0] +
                        ", given already: each file is one run, counted once\n";
    }
    return apart;
}

bool outputsApart(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                  std::string* why) {
    std::vector<Identity> read;
    for (const std::string& in : inputs) {
        Identity id;
        if (in != "-" && identity(in, &id)) read.push_back(id);
    }
    std::vector<std::pair<Identity, std::string>> written;
    bool apart = true;
    for (const std::string& out : outputs) {
        Identity id;
        if (out == "-" || !identity(out, &id)) continue;
        for (const Identity& r : read)
            if (r == id) {
                *why += out + " is also an input\n";
                apart = false;
                break;
            }
        for (const auto& [w, name] : written)
            if (w == id) {
                *why += out + " is written twice (also as " + name + ")\n";
                apart = false;
                break;
            }
        written.emplace_back(id, out);
    }
    return apart;
}

}  // namespace summary
