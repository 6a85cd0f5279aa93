#include "launcher_gone.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// How often the parent is looked at: a rank of a job that is over ends
// within a fraction of a second, and the look costs nothing beside a frame.
constexpr std::chrono::milliseconds kLook{200};

void watchParent(pid_t started_by) {
    while (getppid() == started_by) std::this_thread::sleep_for(kLook);
    kill(getpid(), SIGTERM);
}

}  // namespace

void endWithLauncher(int launched) {
    if (launched <= 0) return;
    std::thread(watchParent, getppid()).detach();
}
