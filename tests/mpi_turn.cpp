// mpi_turn COMMAND [ARGUMENTS...]: runs the command once this machine's MPI
// turn is its own (see takeMpiTurn), for a test that is a script. The
// command ends with this process; its exit status is this one's.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mpi_turn COMMAND [ARGUMENTS...]\n");
        return 2;
    }
    if (!orrery::takeMpiTurn()) return 1;
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("mpi_turn: fork");
        return 1;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "mpi_turn: cannot run %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
