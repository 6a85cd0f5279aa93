// Where the viewer's projection puts the spheres, and their colours.
#include "scene.h"

#include <cmath>

namespace orrery {

Point project(double x, double y, double z, int width, int height) {
    const double a = static_cast<double>(width) / height;
    const double near = 2.0;
    const double ndcX = near * x / (-z) / a;
    const double ndcY = near * y / (-z);
    return Point{(ndcX + 1) / 2 * width, (1 - ndcY) / 2 * height};
}

void orbitCentre(int degrees, double* x, double* y, double* z) {
    const double t = degrees * M_PI / 180.0;
    *x = -2 * std::sin(t);
    *y = -0.25;
    *z = -6 - 2 * std::cos(t);
}

double centralRadiusPx(int height) {
    // A sphere of radius 0.5 at distance 6: the tangent of its half-angle is
    // r / sqrt(d^2 - r^2), scaled by the near distance over the half-height 1.
    const double ndc = 2.0 * 0.5 / std::sqrt(36.0 - 0.25);
    return ndc * height / 2;
}

int sphereSpanPx(double x, double y, double z, double r, Point at, Line line, int width,
                 int height) {
    const bool across = line == Line::Across;
    const double a = static_cast<double>(width) / height;
    const int n = across ? width : height;
    int seen = 0;
    for (int i = 0; i < n; ++i) {
        const double px = across ? i + 0.5 : at.x, py = across ? at.y : i + 0.5;
        // The ray's point on the near plane (z = -2), where the frustum
        // spans -a..a across and -1..1 down.
        const double dx = (2 * px / width - 1) * a, dy = 1 - 2 * py / height, dz = -2;
        const double t = (dx * x + dy * y + dz * z) / (dx * dx + dy * dy + dz * dz);
        const double ex = t * dx - x, ey = t * dy - y, ez = t * dz - z;
        if (t > 0 && ex * ex + ey * ey + ez * ez <= r * r) ++seen;
    }
    return seen;
}

Point orbitPixel(int degrees, int width, int height) {
    double x, y, z;
    orbitCentre(degrees, &x, &y, &z);
    return project(x, y, z, width, height);
}

bool showsScene(const xkit::Image& img) {
    for (const xkit::Rgb& c : img.px)
        if (isRed(c) || isBlue(c)) return true;
    return false;
}

bool isRed(const xkit::Rgb& c) { return c.r > 90 && c.r > 2 * c.g && c.r > 2 * c.b; }
bool isBlue(const xkit::Rgb& c) { return c.b > 40 && c.b > 2 * c.r && c.b > 2 * c.g; }
bool isLit(const xkit::Rgb& c) { return !isBlack(c); }
bool isBlack(const xkit::Rgb& c) { return c.r == 0 && c.g == 0 && c.b == 0; }

}  // namespace orrery
