// Where the viewer's projection puts the spheres, and their colours.
#include "scene.h"

#include <cmath>

namespace orrery {

Point project(Vec3 p, Size window) {
    const double a = static_cast<double>(window.width) / window.height;
    const double near = 2.0;
    const double ndcX = near * p.x / (-p.z) / a;
    const double ndcY = near * p.y / (-p.z);
    return Point{(ndcX + 1) / 2 * window.width, (1 - ndcY) / 2 * window.height};
}

Vec3 orbitCentre(int degrees) {
    const double t = degrees * M_PI / 180.0;
    return Vec3{-2 * std::sin(t), -0.25, -6 - 2 * std::cos(t)};
}

double centralRadiusPx(int height) {
    // A sphere of radius 0.5 at distance 6: the tangent of its half-angle is
    // r / sqrt(d^2 - r^2), scaled by the near distance over the half-height 1.
    const double ndc = 2.0 * 0.5 / std::sqrt(36.0 - 0.25);
    return ndc * height / 2;
}

int sphereSpanPx(Vec3 c, double r, Point at, Line line, Size window) {
    const bool across = line == Line::Across;
    const int width = window.width, height = window.height;
    const double a = static_cast<double>(width) / height;
    const int n = across ? width : height;
    int seen = 0;
    for (int i = 0; i < n; ++i) {
        const double px = across ? i + 0.5 : at.x, py = across ? at.y : i + 0.5;
        // The ray's point on the near plane (z = -2), where the frustum
        // spans -a..a across and -1..1 down.
        const double dx = (2 * px / width - 1) * a, dy = 1 - 2 * py / height, dz = -2;
        const double t = (dx * c.x + dy * c.y + dz * c.z) / (dx * dx + dy * dy + dz * dz);
        const double ex = t * dx - c.x, ey = t * dy - c.y, ez = t * dz - c.z;
        if (t > 0 && ex * ex + ey * ey + ez * ez <= r * r) ++seen;
    }
    return seen;
}

Point orbitPixel(int degrees, Size window) { return project(orbitCentre(degrees), window); }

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
