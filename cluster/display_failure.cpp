#include "display_failure.h"

// MPI before Xlib, whose Status macro breaks MPI's C++ bindings.
#include <mpi.h>
// clang-format off
#include <GL/freeglut.h>
#include <X11/Xlib.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
// clang-format on

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

const char* program_name = "orrery_cluster";
// The process that started this rank: the launcher's helper (hydra's proxy,
// Open MPI's daemon, slurmstepd), which MPI_Abort goes through.
pid_t helper = 0;

// Under a launcher, standard error is a pipe or a socket that the launcher's
// helper reads and forwards; on an abort the helper ends and drops what it
// has not read yet. So the line is given time to be read, at most a few
// seconds: until nothing of it is left queued.
void awaitStderrRead() {
    struct stat st {};
    if (fstat(STDERR_FILENO, &st) != 0) return;
    unsigned long request = 0;
    if (S_ISFIFO(st.st_mode))
        request = FIONREAD;  // bytes still in the pipe, from either end
    else if (S_ISSOCK(st.st_mode))
        request = SIOCOUTQ;  // bytes sent but not yet taken by the peer
    else
        return;
    for (int ms = 0; ms < 3000; ++ms) {
        int queued = 0;
        if (ioctl(STDERR_FILENO, request, &queued) != 0 || queued <= 0) return;
        usleep(1000);
    }
}

// Writes the line in one piece, so that the ranks' lines do not mix where
// they share a stream, waits for it to be read, then ends the job.
[[noreturn]] void abortJob(const char* line) {
    std::fputs(line, stderr);
    std::fflush(stderr);
    // After MPI_Finalize (a rank whose display goes while it exits) there
    // is no job left to end, and MPI_Abort would try to reach a launcher
    // that is gone: this rank alone ends.
    int finalized = 0;
    MPI_Finalized(&finalized);
    if (finalized) _exit(1);
    // Likewise once the launcher's helper is gone: an abort would try to
    // reach it again, and could reach whatever took its port since.
    if (getppid() != helper) _exit(1);
    awaitStderrRead();
    // Should the abort find no one to end the job, this rank ends all the
    // same, within seconds: SIGALRM's default action ends the process.
    alarm(10);
    MPI_Abort(MPI_COMM_WORLD, 1);
    _exit(1);  // MPI_Abort does not return; should it, this rank still ends
}

// freeglut's fatal errors, "failed to open display" among them. With a
// handler set, freeglut prints nothing itself and carries on should the
// handler return, so it prints freeglut's own line and never returns.
[[noreturn]] void glutFatal(const char* format, va_list args) {
    char line[1024];
    int used = std::snprintf(line, sizeof line, "freeglut (%s): ", program_name);
    if (used < 0 || used >= static_cast<int>(sizeof line) - 1) used = 0;
    const int rest = std::vsnprintf(line + used, sizeof line - used - 1, format, args);
    if (rest > 0) used += rest;
    if (used > static_cast<int>(sizeof line) - 2) used = sizeof line - 2;
    line[used] = '\n';
    line[used + 1] = '\0';
    abortJob(line);
}

// Xlib's fatal I/O error: the connection to the display is gone. Xlib ends
// the process if the handler returns.
int displayLost(Display* display) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "X connection to %s broken (explicit kill or server shutdown).\n",
                  DisplayString(display));
    abortJob(line);
}

}  // namespace

void endJobOnDisplayFailure(const char* program) {
    if (program != nullptr) program_name = program;
    helper = getppid();
    glutInitErrorFunc(glutFatal);
    XSetIOErrorHandler(displayLost);
}

void keepMpiOffOtherDisplays() { setenv("HWLOC_COMPONENTS", ORRERY_HWLOC_COMPONENTS, 0); }
