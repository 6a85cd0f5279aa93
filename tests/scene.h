// The scene as the tests expect to see it: where the viewer's projection
// puts each sphere in a window, and the colours that tell them apart.
#pragma once

#include "xkit.h"

namespace orrery {

// The window pixel onto which the eye-space point (x, y, z) projects, for
// the viewer's frustum (vertical extent +-1 at near 2, horizontal scaled by
// the window's shape) and a viewport covering the whole window.
struct Point {
    double x, y;
};
Point project(double x, double y, double z, int width, int height);

// The eye-space centre of the orbiting sphere at an angle in degrees.
void orbitCentre(int degrees, double* x, double* y, double* z);

// The radius in pixels of the central sphere's outline in a window of this
// height.
double centralRadiusPx(int height);

// How many pixels of the row (across) or column (down) through `at` see the
// sphere of radius `r` centred at the eye-space point (x, y, z): the rays
// from the eye through their centres, for the viewer's frustum, meet it.
enum class Line { Across, Down };
int sphereSpanPx(double x, double y, double z, double r, Point at, Line line, int width,
                 int height);

// The orbiting sphere's centre in a window of this size.
Point orbitPixel(int degrees, int width = 900, int height = 600);

// Whether any pixel has the colour of either sphere.
bool showsScene(const xkit::Image& img);

bool isRed(const xkit::Rgb& c);
bool isBlue(const xkit::Rgb& c);
bool isBlack(const xkit::Rgb& c);
bool isLit(const xkit::Rgb& c);

}  // namespace orrery
