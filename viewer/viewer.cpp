// Window, render state, projection, scene and the frame timing line.
#include "viewer.h"

#include <GL/freeglut.h>
#include <omp.h>

#include <cstdio>

#include "core_internal.h"
#include "outside.h"
#include "window_class.h"

namespace {

const GLfloat light_ambient[] = {0.0f, 0.0f, 0.0f, 1.0f};
const GLfloat light_diffuse[] = {1.0f, 1.0f, 1.0f, 1.0f};
const GLfloat light_specular[] = {1.0f, 1.0f, 1.0f, 1.0f};
// w = 0: a directional light from the fixed eye-space direction (2, 5, 5).
const GLfloat light_position[] = {2.0f, 5.0f, 5.0f, 0.0f};

const GLfloat mat_ambient[] = {0.7f, 0.7f, 0.7f, 1.0f};
const GLfloat mat_diffuse[] = {0.8f, 0.8f, 0.8f, 1.0f};
const GLfloat mat_specular[] = {1.0f, 1.0f, 1.0f, 1.0f};
const GLfloat high_shininess[] = {100.0f};

// The vertical extent of the frustum is fixed; the horizontal one follows
// the window's shape.
void resize(int width, int height) {
    const float a = aspectRatio(width, height);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-a, a, -1.0, 1.0, 2.0, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

}  // namespace

float aspectRatio(int width, int height) {
    if (height < 1) height = 1;
    return static_cast<float>(width) / static_cast<float>(height);
}

void initViewer(int* argc, char** argv, void (*display)()) {
    glutInit(argc, argv);
    // A closed window ends the event loop, so that main can finish in order.
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);

    glutInitWindowSize(kWindowWidth, kWindowHeight);
    glutInitWindowPosition(kWindowX, kWindowY);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    nameWindowClass(argv[0]);
    glutCreateWindow(kWindowTitle);

    glutReshapeFunc(resize);
    glutDisplayFunc(display);
    glutKeyboardFunc(keyboard);
    glutMouseFunc(mouse);

    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_LIGHT0);
    glEnable(GL_NORMALIZE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);

    // The modelview matrix is still the identity, so the light stays fixed
    // to the eye and does not turn with the scene.
    glLightfv(GL_LIGHT0, GL_AMBIENT, light_ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light_diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, light_specular);
    glLightfv(GL_LIGHT0, GL_POSITION, light_position);

    glMaterialfv(GL_FRONT, GL_AMBIENT, mat_ambient);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, mat_diffuse);
    glMaterialfv(GL_FRONT, GL_SPECULAR, mat_specular);
    glMaterialfv(GL_FRONT, GL_SHININESS, high_shininess);
}

void drawScene() {
    const GLfloat angle = static_cast<GLfloat>(planetAngle());

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glColor3d(0.1, 0.1, 1.0);
    glPushMatrix();
    glTranslated(0, 0, -6);
    glRotatef(angle, 0, 1, 0);
    glutSolidSphere(0.5, 50, 50);

    // Carried in the central sphere's turned frame, and turned once more.
    glColor3d(1.0, 0.1, 0.1);
    glTranslated(0, -0.25, -2);
    glRotatef(angle, 0, 1, 0);
    glutSolidSphere(0.3, 16, 16);
    glPopMatrix();
}

void reportFrameTime(double start) {
    std::printf(kTimingFormat, omp_get_wtime() - start);
    std::fflush(stdout);
}
