#include "viewer_session.h"

#include <signal.h>

#include "proc/process.h"
#include "proc/procfs.h"
#include "proc_drive.h"
#include "support.h"

namespace orrery {

::testing::AssertionResult ViewerSession::open(const std::vector<std::string>& program,
                                               const std::vector<std::string>& env) {
    std::vector<std::string> argv = viewerPrefix();
    argv.insert(argv.end(), program.begin(), program.end());
    linesAtSettle = readUpTo_ = counted_ = 0;
    if (x.name().empty() && !x.start(bareDesk())) return ::testing::AssertionFailure() << x.why();
    dpy = xkit::connect(x.name());
    if (dpy == nullptr) return ::testing::AssertionFailure() << "cannot open " << x.name();
    std::vector<std::string> e = {"DISPLAY=" + x.name()};
    e.insert(e.end(), env.begin(), env.end());
    if (!proc.start(argv, e)) return ::testing::AssertionFailure() << "cannot start " << argv[0];
    const std::vector<Window> w = xkit::waitWindows(dpy, kTitle, 1, kDeadline);
    if (w.empty())
        return ::testing::AssertionFailure() << "no window appeared; stderr: " << proc.err();
    win = w.front();
    auto r = waitLines(1);
    if (!r) return r;
    return settle();
}

void ViewerSession::close() {
    // The viewer ends before its server, and the connection closes while the server is still up:
    // Xlib's default handler for a lost connection exits the whole calling process.
    proc.stop();
    if (dpy != nullptr) XCloseDisplay(dpy);
    dpy = nullptr;
    x.stop();
}

size_t ViewerSession::countLines() {
    proc::pump(0);
    proc::readNewLines(proc.out(), &readUpTo_, [this](const std::string& line) {
        double v = 0;
        if (parseTimingLine(line, &v)) ++counted_;
    });
    return counted_;
}

::testing::AssertionResult ViewerSession::waitLines(size_t n) {
    if (!proc::waitUntil([&] { return countLines() >= n; }, kDeadline))
        return ::testing::AssertionFailure()
               << "waited for " << n << " timing lines, saw " << countLines();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ViewerSession::settle() {
    // The server first: once it sleeps, it has written out every event.
    std::vector<pid_t> chain = x.chain();
    chain.push_back(proc.pid());
    if (!xkit::waitQuiet(dpy, chain, kDeadline))
        return ::testing::AssertionFailure() << "the program never went quiet";
    linesAtSettle = countLines();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ViewerSession::typeAndCount(char key, size_t expected) {
    // The baseline is the last settle, not a fresh count, so a line printed since then is charged
    // to this key.
    const size_t before = linesAtSettle;
    if (!xkit::typeChar(dpy, win, key))
        return ::testing::AssertionFailure() << "no key types '" << key << "'";
    if (expected > 0) {
        auto r = waitLines(before + expected);
        if (!r) return r << " after key '" << key << "'";
    }
    auto r = settle();
    if (!r) return r;
    // waitLines() accepts more than it asked for, so the exact check comes after settling: from 3
    // lines with 1 expected, it waits for 4, and a total of 5 fails as 2 lines.
    if (linesAtSettle != before + expected)
        return ::testing::AssertionFailure()
               << "key '" << key << "' brought " << linesAtSettle - before << " lines, not "
               << expected;
    return ::testing::AssertionSuccess();
}

Frozen ViewerSession::freeze() {
    proc.signal(SIGSTOP);
    proc::waitUntil([this] { return proc::stopped(proc.pid()); }, kDeadline);
    XSync(dpy, False);
    return Frozen{countLines(), xkit::grab(dpy, win)};
}

void ViewerSession::thaw() { proc.signal(SIGCONT); }

::testing::AssertionResult ViewerSession::heldAtZero(const xkit::Image& first) {
    // With 7 lines so far, this waits for 107.
    auto r = waitLines(countLines() + 100);
    if (!r) return r;
    const Frozen f = freeze();
    // Resumed before the comparison, so that the viewer runs on whether or not the pictures match.
    thaw();
    if (f.img.px != first.px)
        return ::testing::AssertionFailure() << "held at 0, the picture is not the first frame";
    return ::testing::AssertionSuccess();
}

}  // namespace orrery
