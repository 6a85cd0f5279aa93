#include "launcher_gone.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// Where the kernel cannot say when the parent ends (no pidfd: before Linux
// 5.3, or a sandbox that refuses it), how often the parent is looked at: a
// rank of a job that is over ends within a fraction of a second.
constexpr std::chrono::milliseconds kLook{200};

// Waits, without waking, until the process `pid` (this process's parent
// when the wait began) has ended; false when the kernel cannot wait so.
bool waitForEnd(pid_t pid) {
#ifdef SYS_pidfd_open
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    // The number may have been another's by the time it was opened: the
    // parent is still this process's own, or has already gone.
    if (getppid() == pid) {
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    }
    close(fd);
    return true;
#else
    (void)pid;
    return false;
#endif
}

void watchParent(pid_t started_by) {
    if (!waitForEnd(started_by))
        while (getppid() == started_by) std::this_thread::sleep_for(kLook);
    kill(getpid(), SIGTERM);
}

}  // namespace

void endWithLauncher(int launched) {
    if (launched <= 0) return;
    std::thread(watchParent, getppid()).detach();
}
