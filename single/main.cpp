// orrery_single: a lit blue sphere with a red sphere orbiting it, in one
// process. Every redraw prints "Time Taken: <seconds>" on standard output.
//
// Controls:
//   f             turn the scene 2 degrees forward
//   b             turn the scene 2 degrees back
//   r             reset the angle to 0
//   left button   keep turning forward
//   right button  keep turning back
//   middle button hold the angle at 0, still redrawing
//   close window  quit (destroyed from outside, as well)
#include <GL/glut.h>
#include <omp.h>

#include "viewer.h"
#include "window_destroyed.h"

namespace {

void display() {
    const double start = omp_get_wtime();
    drawScene();
    glutSwapBuffers();
    reportFrameTime(start);
}

}  // namespace

int main(int argc, char** argv) {
    // 1. Open the window and set up the scene and its controls.
    initViewer(&argc, argv, display);
    // 2. A window destroyed from outside counts as closed.
    endOnWindowDestroyed(nullptr);
    // 3. Run the event loop until the window is closed.
    glutMainLoop();
    // 4. Done.
    return 0;
}
