// Prints the MPI library's own version string. MPI_Get_library_version may
// be called before MPI_Init, so this needs no launcher.
#include <mpi.h>

#include <cstdio>

int main() {
    char version[MPI_MAX_LIBRARY_VERSION_STRING];
    int length = 0;
    MPI_Get_library_version(version, &length);
    std::fputs(version, stdout);
    return 0;
}
