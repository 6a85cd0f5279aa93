// orrery_cluster: the orrery viewer started by an MPI launcher, for example
// `mpiexec -n 4 orrery_cluster`. Every rank opens its own window and runs its
// own event loop; only rank 0 draws the scene. Every redraw prints two lines
// "Time Taken: <seconds>", the first after a swap of the undrawn buffer and
// the second, from the same start, after the whole redraw.
//
// Controls, in each rank's own window and for that rank alone:
//   f             turn the scene 2 degrees forward
//   b             turn the scene 2 degrees back
//   r             reset the angle to 0
//   left button   keep turning forward
//   right button  keep turning back
//   middle button hold the angle at 0, still redrawing
//   close window  end this rank; the others go on (destroyed from outside,
//                 as well)
//
// On one display the windows of the ranks that do not draw lie beneath
// rank 0's.
#include <GL/glut.h>
#include <mpi.h>
#include <omp.h>

#include <cstdlib>

#include "display_failure.h"
#include "launch_check.h"
#include "launcher_gone.h"
#include "outside.h"
#include "viewer.h"
#include "window_destroyed.h"

namespace {

// The swap's line and the whole call's.
static_assert(kClusterLinesPerRedraw == 2, "display() prints two timing lines");

void display() {
    const double start = omp_get_wtime();
    glutSwapBuffers();
    reportFrameTime(start);

    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0) drawScene();

    glutSwapBuffers();
    reportFrameTime(start);
}

void leaveJob() { MPI_Finalize(); }

}  // namespace

int main(int argc, char** argv) {
    // 1. Join the MPI job; it may take its own arguments out of argv. Its
    //    start is kept off the X displays that are not this rank's. A rank
    //    ends with the launcher that started it, even inside MPI_Init.
    keepMpiOffOtherDisplays();
    endWithLauncher(launchedJobSize([](const char* name) -> const char* { return getenv(name); }));
    MPI_Init(&argc, &argv);
    // 2. Say so on standard error when the launcher started more processes
    //    than MPI sees, the sign of a launcher that does not match the library.
    int world_size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &world_size);
    checkLaunch(world_size);
    // 3. A display that cannot be opened, or is lost, ends the whole job
    //    with MPI_Abort, so that the launcher reports the failure.
    endJobOnDisplayFailure(argv[0]);
    // 4. Open this rank's window and set up the scene and its controls.
    initViewer(&argc, argv, display);
    // 5. Every window opens at the same place, and the one mapped last lies
    //    on top. A rank that does not draw lowers its own window beneath
    //    the others' (at the loop's first pass), so that on one display
    //    rank 0's picture is the one in view, whatever order they mapped in.
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank != 0) glutPushWindow();
    // 6. A window destroyed from outside counts as closed; should it go in
    //    the middle of a redraw, the rank leaves the job there and then.
    endOnWindowDestroyed(leaveJob);
    // 7. Run the event loop until the window is closed.
    glutMainLoop();
    // 8. Leave the MPI job in order, so that the launcher sees a clean end.
    MPI_Finalize();
    return 0;
}
