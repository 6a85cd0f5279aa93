// Rotation controls: the one angle of the scene and every way of changing it.
#include <GL/glut.h>

#include <cstdint>

#include "core_internal.h"
#include "viewer.h"

namespace {

// Whole degrees, always even, within -358..358.
std::int32_t planet_pos = 0;

}  // namespace

std::int32_t stepAngle(std::int32_t angle, std::int32_t delta) { return (angle + delta) % 360; }

std::int32_t planetAngle() { return planet_pos; }

void advanceDisplay() {
    planet_pos = stepAngle(planet_pos, 2);
    glutPostRedisplay();
}

void backDisplay() {
    planet_pos = stepAngle(planet_pos, -2);
    glutPostRedisplay();
}

void resetDisplay() {
    planet_pos = 0;
    glutPostRedisplay();
}

void keyboard(unsigned char key, int /*x*/, int /*y*/) {
    switch (key) {
        case 'f':
            advanceDisplay();
            break;
        case 'b':
            backDisplay();
            break;
        case 'r':
            resetDisplay();
            break;
        default:
            break;
    }
}

void mouse(int button, int state, int /*x*/, int /*y*/) {
    if (state != GLUT_DOWN) return;
    switch (button) {
        case GLUT_LEFT_BUTTON:
            glutIdleFunc(advanceDisplay);
            break;
        case GLUT_MIDDLE_BUTTON:
            glutIdleFunc(resetDisplay);
            break;
        case GLUT_RIGHT_BUTTON:
            glutIdleFunc(backDisplay);
            break;
        default:
            break;
    }
}
