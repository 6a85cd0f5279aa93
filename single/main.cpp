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
//   close window  quit
#include <GL/glut.h>
#include <omp.h>

#include "viewer/viewer.h"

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
    // 2. Run the event loop until the window is closed.
    glutMainLoop();
    // 3. Done.
    return 0;
}
