#include "support.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <regex>

namespace orrery {

const char kTitle[] = "KORVELAN Tesh4 - MPI with OpenGL Processing";

bool parseTimingLine(const std::string& line, double* seconds) {
    static const std::regex re("^Time Taken: (-?[0-9]+\\.[0-9]{6})$");
    std::smatch m;
    if (!std::regex_match(line, m, re)) return false;
    *seconds = std::strtod(m[1].str().c_str(), nullptr);
    return true;
}

::testing::AssertionResult wellFormedOutput(const std::string& text, size_t* count) {
    if (!text.empty() && text.back() != '\n')
        return ::testing::AssertionFailure()
               << "output ends inside a line: \"" << text.substr(text.rfind('\n') + 1) << "\"";
    const std::vector<std::string> all = xkit::lines(text);
    for (size_t i = 0; i < all.size(); ++i) {
        double v = 0;
        if (!parseTimingLine(all[i], &v))
            return ::testing::AssertionFailure()
                   << "line " << i + 1 << " is not a timing line: \"" << all[i] << "\"";
        if (v < 0) return ::testing::AssertionFailure() << "negative time on line " << i + 1;
    }
    if (count != nullptr) *count = all.size();
    return ::testing::AssertionSuccess();
}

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

std::vector<std::vector<double>> rankLines(const std::string& text, size_t* bad) {
    std::vector<std::vector<double>> byRank;
    size_t wrong = 0;
    for (const std::string& l : xkit::lines(text)) {
        // Only rank labels: the launcher labels its own notes "[mpiexec@host]".
        if (l.size() < 2 || l[0] != '[' || !std::isdigit(static_cast<unsigned char>(l[1])))
            continue;
        const size_t close = l.find("] ");
        double v = 0;
        if (close == std::string::npos || !parseTimingLine(l.substr(close + 2), &v)) {
            ++wrong;
            continue;
        }
        const size_t rank = std::strtoul(l.c_str() + 1, nullptr, 10);
        if (byRank.size() <= rank) byRank.resize(rank + 1);
        byRank[rank].push_back(v);
    }
    if (bad != nullptr) *bad = wrong;
    return byRank;
}

bool isRed(const xkit::Rgb& c) { return c.r > 90 && c.r > 2 * c.g && c.r > 2 * c.b; }
bool isBlue(const xkit::Rgb& c) { return c.b > 40 && c.b > 2 * c.r && c.b > 2 * c.g; }
bool isLit(const xkit::Rgb& c) { return !isBlack(c); }
bool isBlack(const xkit::Rgb& c) { return c.r == 0 && c.g == 0 && c.b == 0; }

size_t countLines(Session* s) {
    xkit::pump({&s->proc}, 0);
    size_t n = 0;
    double v = 0;
    for (const std::string& l : xkit::lines(s->proc.outText))
        if (parseTimingLine(l, &v)) ++n;
    return n;
}

::testing::AssertionResult settle(Session* s) {
    // The server first: once it sleeps, it has written out every event.
    if (!xkit::waitQuiet(s->dpy, {s->x.proc.pid, s->proc.pid}, {&s->proc}, kDeadline))
        return ::testing::AssertionFailure() << "the program never went quiet";
    s->lines = countLines(s);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult waitLines(Session* s, size_t n) {
    if (!xkit::waitUntil(
            {&s->proc}, [&] { return countLines(s) >= n; }, kDeadline))
        return ::testing::AssertionFailure()
               << "waited for " << n << " timing lines, saw " << countLines(s);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult typeAndCount(Session* s, char key, size_t expected) {
    const size_t before = s->lines;
    if (!xkit::typeChar(s->dpy, s->win, key))
        return ::testing::AssertionFailure() << "no key types '" << key << "'";
    if (expected > 0) {
        auto r = waitLines(s, before + expected);
        if (!r) return r << " after key '" << key << "'";
    }
    auto r = settle(s);
    if (!r) return r;
    if (s->lines != before + expected)
        return ::testing::AssertionFailure()
               << "key '" << key << "' brought " << s->lines - before << " lines, not " << expected;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult openSession(Session* s, const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env) {
    if (!xkit::startServer(&s->x)) return ::testing::AssertionFailure() << "Xvfb did not start";
    s->dpy = xkit::connect(s->x.name);
    if (s->dpy == nullptr) return ::testing::AssertionFailure() << "cannot open " << s->x.name;
    std::vector<std::string> e = {"DISPLAY=" + s->x.name};
    e.insert(e.end(), env.begin(), env.end());
    if (!xkit::spawn(&s->proc, argv, e))
        return ::testing::AssertionFailure() << "cannot start " << argv[0];
    const std::vector<Window> w = xkit::waitWindows(s->dpy, kTitle, 1, {&s->proc}, kDeadline);
    if (w.empty())
        return ::testing::AssertionFailure() << "no window appeared; stderr: " << s->proc.errText;
    s->win = w.front();
    auto r = waitLines(s, 1);
    if (!r) return r;
    return settle(s);
}

void closeSession(Session* s) {
    xkit::stopProc(&s->proc);
    if (s->dpy != nullptr) XCloseDisplay(s->dpy);
    s->dpy = nullptr;
    xkit::stopServer(&s->x);
}

}  // namespace orrery
