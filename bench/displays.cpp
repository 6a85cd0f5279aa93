#include "displays.h"

#include <X11/Xproto.h>

#include <cstdio>

#include "bench.h"
#include "proc/process.h"

namespace bench {

namespace {

std::string describe(const xkit::XError& e) {
    char where[96];
    std::snprintf(where, sizeof where, " (request %d.%d, resource 0x%lx)", e.request, e.minor,
                  e.resource);
    return "X error: " + e.text + where;
}

}  // namespace

Displays::Displays(int count, int width, int height) : servers_(static_cast<size_t>(count)) {
    xkit::keepXErrors(true);
    for (xkit::Server& s : servers_) {
        if (!s.start(width, height)) throw Failure("Xvfb did not start");
        dpys_.push_back(xkit::connect(s.name()));
        if (dpys_.back() == nullptr) throw Failure("cannot open " + s.name());
    }
}

// This body runs before the members are destroyed, so the connections close while servers_ still
// exists.
Displays::~Displays() {
    for (Display* d : dpys_)
        if (d != nullptr) XCloseDisplay(d);
}

void Displays::awaitNoWindows(const std::vector<std::string>& titles) {
    for (Display* d : dpys_) {
        const bool gone = proc::waitUntil(
            [&] {
                for (const std::string& t : titles)
                    if (!xkit::findWindows(d, t).empty()) return false;
                return true;
            },
            kDeadline);
        if (!gone) throw Failure("a window outlived its program");
    }
    checkErrors();
}

void Displays::checkErrors() {
    for (const xkit::XError& e : xkit::takeXErrors()) {
        // The id is looked up on every display: if any still has it as a top-level window, the
        // error stays a failure.
        const bool windowGone = [&] {
            if (e.code != BadWindow && e.code != BadDrawable) return false;
            for (Display* d : dpys_)
                if (xkit::topLevelExists(d, e.resource)) return false;
            return true;
        }();
        if (!windowGone) throw Failure(describe(e));
    }
}

}  // namespace bench
