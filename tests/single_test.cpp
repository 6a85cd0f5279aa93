// orrery_single on a real X server: its window, what it draws, how it
// answers keys, buttons and resizes, and the timing lines it prints.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "built.h"
#include "proc/process.h"
#include "proc/procfs.h"
#include "proc_drive.h"
#include "scene.h"
#include "support.h"
#include "viewer_session.h"

namespace orrery {
namespace {

// The viewer on a desk of the test's: a bare X server unless a row names
// another. A desktop that cannot start here skips the test with its reason
// (and fails it in a strict run).
class OnADesk {
protected:
    void openOn(Desk desk) {
        if (!s.x.start(desk)) ORRERY_SKIP(s.x.why());
        ASSERT_TRUE(s.open({built::kSingle}));
        first = grab();
    }

    xkit::Image grab() { return xkit::grab(s.dpy, s.win); }

    // Steps the angle with one key at a time, each bringing exactly one line.
    void step(char key, int times) {
        for (int i = 0; i < times; ++i) ASSERT_TRUE(s.typeAndCount(key, 1));
    }

    ViewerSession s;
    xkit::Image first;
};

class Single : public ::testing::Test, protected OnADesk {
protected:
    void SetUp() override { openOn(bareDesk()); }
};

// The main paths, each a row per desk (everyDesk): a bare server, a window
// manager's frame around the window (openbox), and Weston's and mutter's
// Xwayland under it.
class Desks : public ::testing::TestWithParam<Desk>, protected OnADesk {
protected:
    void SetUp() override { openOn(GetParam()); }
};

std::string deskRow(const ::testing::TestParamInfo<Desk>& i) { return deskName(i.param); }

// Length of the run of lit pixels through (x, y) along one axis.
int litRun(const xkit::Image& img, int x, int y, int dx, int dy) {
    int n = 0;
    for (int i = x, j = y;
         i >= 0 && j >= 0 && i < img.width && j < img.height && isLit(img.at(i, j));
         i += dx, j += dy)
        ++n;
    for (int i = x - dx, j = y - dy;
         i >= 0 && j >= 0 && i < img.width && j < img.height && isLit(img.at(i, j));
         i -= dx, j -= dy)
        ++n;
    return n;
}

bool anyRed(const xkit::Image& img) {
    for (const xkit::Rgb& c : img.px)
        if (isRed(c)) return true;
    return false;
}

int brightness(const xkit::Rgb& c) { return c.r + c.g + c.b; }

TEST_P(Desks, OpensItsTitledWindowAndDrawsTheFirstFrame) {
    EXPECT_EQ(xkit::title(s.dpy, s.win), kTitle);
    const xkit::Geometry g = xkit::geometry(s.dpy, s.win);
    EXPECT_EQ(g.width, kWindowSize.width);
    EXPECT_EQ(g.height, kWindowSize.height);
    if (deskRow(GetParam()).placesAsAsked) {
        // Elsewhere the window manager has the last word on where it goes.
        EXPECT_EQ(g.x, kWindowPlace.x);
        EXPECT_EQ(g.y, kWindowPlace.y);
    } else {
        // Inside the drawing area, wherever it went, the bare server's frame.
        ViewerSession bare;
        ASSERT_TRUE(bare.open({built::kSingle}));
        EXPECT_EQ(first.px, xkit::grab(bare.dpy, bare.win).px);
    }

    ASSERT_EQ(first.width, kWindowSize.width);
    const int cx = px(kWindowCentre.x), cy = px(kWindowCentre.y);
    const int right = kWindowSize.width - 1, bottom = kWindowSize.height - 1;
    EXPECT_TRUE(isBlue(first.at(cx, cy)));
    for (const auto& [x, y] :
         {std::pair{0, 0}, {right, 0}, {0, bottom}, {right, bottom}, {cx - 150, cy}})
        EXPECT_TRUE(isBlack(first.at(x, y))) << x << "," << y;
    // Lit from the upper right: that side of the sphere is brighter.
    const int r = static_cast<int>(centralRadiusPx(kWindowSize.height) * 0.6);
    EXPECT_GT(brightness(first.at(cx + r, cy - r)), brightness(first.at(cx - r, cy + r)) + 60);
    EXPECT_FALSE(anyRed(first)) << "the orbiting sphere should be hidden behind the central one";
    EXPECT_TRUE(wellFormedOutput(s.proc.out()));
}

// A property of the window's as a string, "" when it has none.
std::string textProperty(Display* dpy, Window w, const char* name) {
    xkit::Property p;
    return xkit::readProperty(dpy, w, name, AnyPropertyType, 256, &p) && p.format == 8 ? p.bytes
                                                                                       : "";
}

// WM_CLASS names the program and its class, as taskbars and window rules
// read it; a window manager that says what it read as it took the window
// on (openbox, in _OB_APP_NAME and _OB_APP_CLASS) read that class too.
TEST_P(Desks, CarriesItsClassWhereTheWindowManagerReadsIt) {
    EXPECT_EQ(textProperty(s.dpy, s.win, "WM_CLASS"), std::string("orrery_single\0orrery\0", 21));
    const DeskRow& desk = deskRow(GetParam());
    if (desk.appNameProperty != nullptr) {
        EXPECT_EQ(textProperty(s.dpy, s.win, desk.appNameProperty), "orrery_single");
        EXPECT_EQ(textProperty(s.dpy, s.win, desk.appClassProperty), "orrery");
    }
}

// What a desk starts listens in its own runtime folder, which goes with
// it: a session bus (mutter's) in /tmp would leave its socket there when
// the desk is killed with it.
TEST_P(Desks, StartsNoSessionBusOutsideItsOwnFolder) {
    const char* ours = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    for (const pid_t pid : s.x.chain()) {
        const std::string bus = proc::environOf(pid, "DBUS_SESSION_BUS_ADDRESS");
        if (bus.empty() || (ours != nullptr && bus == ours)) continue;
        const std::string runtime = proc::environOf(pid, "XDG_RUNTIME_DIR");
        ASSERT_FALSE(runtime.empty()) << proc::commandName(pid) << "'s bus " << bus;
        EXPECT_EQ(bus.rfind("unix:path=" + runtime + "/", 0), 0u)
            << proc::commandName(pid) << "'s bus " << bus << ", not in " << runtime;
    }
}

TEST_P(Desks, KeysTurnTheOrbitWhereTheProjectionPutsItAtItsSize) {
    struct Stop {
        char key;
        int steps;
        int degrees;
    };
    // From 0: forward to 90, on to 180, reset, then back to -90.
    const Stop stops[] = {{'f', 45, 90}, {'f', 45, 180}, {'r', 1, 0}, {'b', 45, -90}};
    for (const Stop& stop : stops) {
        step(stop.key, stop.steps);
        const xkit::Image img = grab();
        if (stop.degrees == 0) {
            EXPECT_EQ(img.px, first.px) << "reset should give the first frame again";
            continue;
        }
        const Point p = orbitPixel(stop.degrees);
        EXPECT_TRUE(isRed(img.at(static_cast<int>(p.x), static_cast<int>(p.y))))
            << "no red sphere at " << p.x << "," << p.y << " for " << stop.degrees << " degrees";
        if (stop.degrees != 180) {
            // Off to the side, clear of the central sphere, its outline
            // spans what the projection makes of a radius of 0.3.
            const Vec3 centre = orbitCentre(stop.degrees);
            for (const Line line : {Line::Across, Line::Down}) {
                const bool across = line == Line::Across;
                const int run = litRun(img, static_cast<int>(p.x), static_cast<int>(p.y),
                                       across ? 1 : 0, across ? 0 : 1);
                EXPECT_NEAR(run, sphereSpanPx(centre, 0.3, p, line), 3)
                    << (across ? "across" : "down") << " at " << stop.degrees << " degrees";
            }
            // And nothing red on the mirrored side.
            const Point q = orbitPixel(-stop.degrees);
            EXPECT_FALSE(isRed(img.at(static_cast<int>(q.x), static_cast<int>(q.y))));
        } else {
            EXPECT_TRUE(isRed(img.at(px(kWindowCentre.x), px(p.y)))) << "in front of the centre";
        }
    }
}

TEST_F(Single, OtherKeysDoNothing) {
    step('f', 45);  // to 90 degrees, where any turn would show
    const xkit::Image before = grab();
    const size_t lines = s.linesAtSettle;

    for (const char c : std::string("FBRxq 0z"))
        ASSERT_TRUE(s.typeAndCount(c, 0)) << "key code " << static_cast<int>(c);
    for (const unsigned long sym :
         {XK_Escape, XK_Tab, XK_Return, XK_BackSpace, XK_Left, XK_Right, XK_Up, XK_Down, XK_F1,
          XK_F12, XK_Home, XK_Page_Up, XK_Shift_L}) {
        ASSERT_TRUE(xkit::tapKey(s.dpy, s.win, sym)) << "no key for keysym 0x" << std::hex << sym;
        ASSERT_TRUE(s.settle());
        EXPECT_EQ(s.linesAtSettle, lines) << "keysym 0x" << std::hex << sym;
    }
    EXPECT_EQ(grab().px, before.px);

    // The marker: one "f" brings its one line and its turn.
    ASSERT_TRUE(s.typeAndCount('f', 1));
    EXPECT_NE(grab().px, before.px);
}

// The orbiting sphere shows where it is not behind the central one.
bool orbitShows(int degrees) {
    const Vec3 centre = orbitCentre(degrees);
    return centre.z > -6 || std::fabs(project(centre).x - kWindowSize.width / 2.0) > 90;
}

// While turning continuously, the picture follows the angle that the count
// of frames since `base` implies, in the direction `sign`.
void expectTurning(ViewerSession* s, size_t base, int sign) {
    int checked = 0;
    for (int tries = 0; tries < 40 && checked < 3; ++tries) {
        ASSERT_TRUE(s->waitLines(s->countLines() + 25));
        const Frozen f = s->freeze();
        const int degrees = sign * static_cast<int>((2 * (f.lines - base)) % 360);
        if (orbitShows(degrees)) {
            const Point p = orbitPixel(degrees);
            EXPECT_TRUE(isRed(f.img.at(static_cast<int>(p.x), static_cast<int>(p.y))))
                << "frame " << f.lines - base << ": no red sphere at " << degrees << " degrees";
            ++checked;
        }
        s->thaw();
    }
    EXPECT_EQ(checked, 3);
}

TEST_F(Single, WheelAndExtraButtonsDoNothing) {
    // X buttons 4 to 7 reach the program as GLUT buttons 3 to 6.
    const size_t before = s.linesAtSettle;
    for (unsigned int b = 4; b <= 7; ++b) {
        xkit::button(s.dpy, s.win, b, true);
        xkit::button(s.dpy, s.win, b, false);
        ASSERT_TRUE(s.settle());
        EXPECT_EQ(s.linesAtSettle, before) << "X button " << b;
    }
    EXPECT_EQ(grab().px, first.px);
}

TEST_P(Desks, LeftTurnsOnAfterTheReleaseAndMiddleHoldsAtZero) {
    const size_t base = s.linesAtSettle;
    xkit::button(s.dpy, s.win, 1, true);
    xkit::button(s.dpy, s.win, 1, false);
    expectTurning(&s, base, +1);

    xkit::button(s.dpy, s.win, 2, true);
    xkit::button(s.dpy, s.win, 2, false);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(s.heldAtZero(first)) << "look " << i + 1;
}

TEST_F(Single, RightTurnsBackward) {
    const size_t base = s.linesAtSettle;
    xkit::button(s.dpy, s.win, 3, true);
    expectTurning(&s, base, -1);
    xkit::button(s.dpy, s.win, 3, false);
    expectTurning(&s, base, -1);
}

TEST_F(Single, AReleaseChangesNothingEvenAfterAnotherPress) {
    // Left sets it turning forward, right (held) turns it back; releasing
    // left then must not bring the forward turn back.
    xkit::button(s.dpy, s.win, 1, true);
    ASSERT_TRUE(s.waitLines(s.linesAtSettle + 50));
    xkit::button(s.dpy, s.win, 3, true);
    ASSERT_TRUE(s.waitLines(s.countLines() + 50));
    xkit::button(s.dpy, s.win, 1, false);
    ASSERT_TRUE(s.waitLines(s.countLines() + 50));
    // An "r" typed while it is stopped restarts the turn from 0 at a known
    // frame, give or take the one or two it was in the middle of.
    const Frozen f = s.freeze();
    ASSERT_TRUE(xkit::typeChar(s.dpy, s.win, 'r'));
    s.thaw();
    expectTurning(&s, f.lines, -1);
    xkit::button(s.dpy, s.win, 3, false);
}

TEST_F(Single, AResizeKeepsTheSpheresRoundAndTheVerticalFieldFixed) {
    step('f', 45);  // the orbiting sphere to the left, at 90 degrees
    const std::pair<int, int> sizes[] = {{600, 600}, {1200, 400}, {450, 600}, {900, 600}};
    for (const auto& [w, h] : sizes) {
        // The resize brings a redraw, whose line comes after its swap: the
        // picture is read once that line is in and all is quiet.
        const size_t before = s.countLines();
        xkit::resizeWindow(s.dpy, s.win, w, h);
        ASSERT_TRUE(s.waitLines(before + 1)) << w << "x" << h;
        ASSERT_TRUE(s.settle());
        const xkit::Image img = grab();
        ASSERT_EQ(img.width, w);
        ASSERT_EQ(img.height, h);
        const double diameter = 2 * centralRadiusPx(h);
        const int across = litRun(img, w / 2, h / 2, 1, 0);
        const int down = litRun(img, w / 2, h / 2, 0, 1);
        EXPECT_NEAR(across, diameter, 3) << w << "x" << h;
        EXPECT_NEAR(down, diameter, 3) << w << "x" << h;
        const Point p = orbitPixel(90, Size{w, h});
        EXPECT_TRUE(isRed(img.at(static_cast<int>(p.x), static_cast<int>(p.y))))
            << w << "x" << h << ": no red sphere at " << p.x << "," << p.y;
    }
    // Back at the first size, the picture is the one the keys made there.
    step('b', 45);
    EXPECT_EQ(grab().px, first.px);
}

TEST_F(Single, EachLineReachesThePipeWhileTheProgramRuns) {
    // The session's open waited for the first line; the program is still running.
    EXPECT_FALSE(s.proc.exited());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.typeAndCount('f', 1));
    EXPECT_FALSE(s.proc.exited());
    size_t n = 0;
    EXPECT_TRUE(wellFormedOutput(s.proc.out(), &n));
    EXPECT_EQ(n, s.linesAtSettle);
}

class Signal : public Single, public ::testing::WithParamInterface<int> {};

TEST_P(Signal, LeavesEveryLineWholeOnAPipe) {
    xkit::button(s.dpy, s.win, 1, true);
    xkit::button(s.dpy, s.win, 1, false);
    ASSERT_TRUE(s.waitLines(400));
    s.proc.signal(GetParam());
    ASSERT_TRUE(s.proc.wait(kDeadline));
    EXPECT_TRUE(WIFSIGNALED(s.proc.status()) && WTERMSIG(s.proc.status()) == GetParam());
    size_t n = 0;
    EXPECT_TRUE(wellFormedOutput(s.proc.out(), &n));
    EXPECT_GE(n, 400u);
}

INSTANTIATE_TEST_SUITE_P(During, Signal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& i) { return i.param == SIGTERM ? "Term" : "Int"; });

// Under a window manager the viewer's window lies inside a frame (made here
// as a manager makes one): xdrive finds it there, by the title and by the
// process (in either form of the option), and the key it types reaches the
// viewer.
TEST_F(Single, InAFrameXdriveFindsItByTitleAndByProcessAndTypesIntoIt) {
    const Window frame =
        XCreateSimpleWindow(s.dpy, DefaultRootWindow(s.dpy), 0, 0, 920, 640, 0, 0, 0);
    XMapWindow(s.dpy, frame);
    XReparentWindow(s.dpy, s.win, frame, 10, 30);
    XSync(s.dpy, False);
    ASSERT_TRUE(s.settle());
    const std::string pid = std::to_string(s.proc.pid());
    const std::vector<std::vector<std::string>> ways = {
        {}, {"--pid", pid}, {"--pid=" + pid}, {"--title=" + std::string(kTitle)}};
    for (const std::vector<std::string>& which : ways) {
        SCOPED_TRACE(which.empty() ? "by title" : which.front());
        std::vector<std::string> argv = {built::kXdrive};
        argv.insert(argv.end(), which.begin(), which.end());
        argv.insert(argv.end(), {"key", "f"});
        const size_t before = s.linesAtSettle;
        proc::Process drive;
        ASSERT_TRUE(drive.start(argv, {"DISPLAY=" + s.x.name()}));
        ASSERT_TRUE(drive.wait(kDeadline));
        EXPECT_EQ(WEXITSTATUS(drive.status()), 0) << drive.err();
        EXPECT_EQ(drive.err(), "");
        ASSERT_TRUE(s.waitLines(before + 1));
        ASSERT_TRUE(s.settle());
    }
}

// Asked to close (a window manager's close) or destroyed by another client:
// either way the program ends at once with status 0 and every line whole,
// on every desk.
class Closing : public ::testing::TestWithParam<std::tuple<Desk, xkit::Close>>, protected OnADesk {
protected:
    void SetUp() override { openOn(std::get<0>(GetParam())); }
};

TEST_P(Closing, TheWindowEndsTheProgramWithStatusZeroAndEveryLine) {
    for (const bool turning : {false, true}) {
        SCOPED_TRACE(turning ? "while turning" : "at rest");
        if (turning) {
            s.close();
            openOn(std::get<0>(GetParam()));
            if (HasFatalFailure() || IsSkipped()) return;
            xkit::button(s.dpy, s.win, 1, true);
            ASSERT_TRUE(s.waitLines(50));
        } else {
            ASSERT_TRUE(s.typeAndCount('f', 1));
        }
        xkit::closeWindow(s.dpy, s.win, std::get<1>(GetParam()));
        ASSERT_TRUE(s.proc.wait(kDeadline));
        EXPECT_TRUE(WIFEXITED(s.proc.status()));
        EXPECT_EQ(WEXITSTATUS(s.proc.status()), 0) << s.proc.err();
        size_t n = 0;
        EXPECT_TRUE(wellFormedOutput(s.proc.out(), &n));
        EXPECT_GE(n, turning ? 50u : 2u);
        if (!turning) {
            EXPECT_EQ(n, s.linesAtSettle);
        }
    }
}

std::string closingRow(const ::testing::TestParamInfo<std::tuple<Desk, xkit::Close>>& i) {
    return deskName(std::get<0>(i.param)) +
           (std::get<1>(i.param) == xkit::Close::Ask ? "Asked" : "Destroyed");
}

INSTANTIATE_TEST_SUITE_P(Ways, Closing,
                         ::testing::Combine(::testing::ValuesIn(everyDesk()),
                                            ::testing::Values(xkit::Close::Ask,
                                                              xkit::Close::Destroy)),
                         closingRow);

INSTANTIATE_TEST_SUITE_P(On, Desks, ::testing::ValuesIn(everyDesk()), deskRow);

}  // namespace
}  // namespace orrery
