// The floor that MPI itself sets for a job's start: each rank joins the
// job, prints one line and leaves. Nothing else.
#include <mpi.h>

#include <cstdio>

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    std::printf("started %d\n", rank);
    std::fflush(stdout);
    MPI_Finalize();
    return 0;
}
