// The scene as the tests expect to see it: where the viewer's projection
// puts each sphere in a window, and the colours that tell them apart.
#pragma once

#include "xkit_drive.h"

namespace orrery {

// A point in eye space.
struct Vec3 {
    double x, y, z;
};
// A window pixel.
struct Point {
    double x, y;
};
struct Size {
    int width, height;
};
// The viewer's window as it opens: its size, its place, and its centre.
constexpr Size kWindowSize{900, 600};
constexpr Point kWindowPlace{10, 10};
constexpr Point kWindowCentre{kWindowSize.width / 2.0, kWindowSize.height / 2.0};
// A pixel's coordinate, for the kit's calls.
constexpr int px(double v) { return static_cast<int>(v); }

// The window pixel onto which the eye-space point `p` projects, for the
// viewer's frustum (vertical extent +-1 at near 2, horizontal scaled by the
// window's shape) and a viewport covering the whole window.
Point project(Vec3 p, Size window = kWindowSize);

// The eye-space centre of the orbiting sphere at an angle in degrees.
Vec3 orbitCentre(int degrees);

// The radius in pixels of the central sphere's outline in a window of this
// height.
double centralRadiusPx(int height);

// How many pixels of the row (across) or column (down) through `at` see the
// sphere of radius `r` centred at `centre`: the rays from the eye through
// their centres, for the viewer's frustum, meet it.
enum class Line { Across, Down };
int sphereSpanPx(Vec3 centre, double r, Point at, Line line, Size window = kWindowSize);

// The orbiting sphere's centre in a window of this size.
Point orbitPixel(int degrees, Size window = kWindowSize);

// Whether any pixel has the colour of either sphere.
bool showsScene(const xkit::Image& img);

bool isRed(const xkit::Rgb& c);
bool isBlue(const xkit::Rgb& c);
bool isBlack(const xkit::Rgb& c);
bool isLit(const xkit::Rgb& c);

}  // namespace orrery
