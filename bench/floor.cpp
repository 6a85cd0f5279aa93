// The renderer's floor: the viewer's window (900 x 600 at (10, 10), RGB,
// double-buffered, with a depth buffer), cleared and swapped and nothing
// else, timed and printed like the viewer's redraws. A left press sets it
// redrawing whenever idle, as the viewer does. It names the renderer and its
// version on standard error, since its standard output is timing lines.
#include <GL/glut.h>
#include <omp.h>

#include <cstdio>

#include "outside.h"

namespace {

void display() {
    const double start = omp_get_wtime();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glutSwapBuffers();
    std::printf(kTimingFormat, omp_get_wtime() - start);
    std::fflush(stdout);
}

void redraw() { glutPostRedisplay(); }

void mouse(int button, int state, int /*x*/, int /*y*/) {
    if (button == GLUT_LEFT_BUTTON && state == GLUT_DOWN) glutIdleFunc(redraw);
}

}  // namespace

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    glutInitWindowSize(kWindowWidth, kWindowHeight);
    glutInitWindowPosition(kWindowX, kWindowY);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("orrery floor");
    std::fprintf(stderr, "renderer: %s\nversion: %s\n",
                 reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                 reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    glutDisplayFunc(display);
    glutMouseFunc(mouse);
    glutMainLoop();
    return 0;
}
