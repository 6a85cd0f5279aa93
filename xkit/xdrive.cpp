// xdrive: drives a window of the display named by DISPLAY from a script.
//
//   xdrive [WHICH] wait [SECONDS]   wait until the window is viewable
//   xdrive [WHICH] key CHARS        type the characters into it
//   xdrive [WHICH] press BUTTON     press and release an X pointer button (1-7) over it
//   xdrive [WHICH] shot FILE.png    save what the window shows as a PNG file
//   xdrive [WHICH] close            ask it to close, as a window manager does
//   xdrive serve [WIDTHxHEIGHT]             start a private X server (1280x800 by
//                                           default), print its display name (":N")
//                                           and keep it until SIGTERM, SIGINT or SIGHUP
//
// WHICH is --title TITLE (the viewer's title by default) or --pid PID, the
// process whose window it is. The window is found anywhere in the tree,
// inside a window manager's frame as well; of several, the topmost is used.
// Nothing is raised or focused by Xlib calls: the pointer and the keys go
// through XTest, as a person's would. Exit status 0 on success,
// 1 when no such window appeared or a file could not be written, 2
// on bad usage.
#include <X11/Xlib.h>
#include <signal.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "outside.h"
#include "xkit.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: xdrive [--title TITLE | --pid PID] wait [SECONDS] | key CHARS |"
                 " press BUTTON | shot FILE.png | close\n"
                 "       xdrive serve [WIDTHxHEIGHT]\n");
    return 2;
}

// The scripts' X server, the kit's own: it ends with this process, by a
// signal or should the server die first.
int serve(int argc, char** argv) {
    int width = xkit::kScreenWidth, height = xkit::kScreenHeight;
    char rest = 0;
    if (argc == 1 &&
        (std::sscanf(argv[0], "%dx%d%c", &width, &height, &rest) != 2 || width < 1 || height < 1))
        return usage();
    xkit::Server server;
    if (!server.start(width, height)) {
        std::fprintf(stderr, "xdrive: the X server did not start\n");
        return 1;
    }
    // Blocked only now, so that the server does not inherit the mask.
    sigset_t ends;
    sigemptyset(&ends);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ends, sig);
    sigprocmask(SIG_BLOCK, &ends, nullptr);
    std::printf("%s\n", server.name().c_str());
    std::fflush(stdout);
    const timespec tick{0, 100 * 1000 * 1000};
    while (sigtimedwait(&ends, nullptr, &tick) < 0) {
        xkit::pump(0);
        if (server.process().exited()) {
            std::fprintf(stderr, "xdrive: the X server %s ended\n", server.name().c_str());
            return 1;
        }
    }
    return 0;  // the server stops with its handle
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = kWindowTitle;
    pid_t pid = 0;
    int at = 1;
    if (at + 1 < argc && std::strcmp(argv[at], "--title") == 0) {
        name = argv[at + 1];
        at += 2;
    } else if (at + 1 < argc && std::strcmp(argv[at], "--pid") == 0) {
        char* end = nullptr;
        const long n = std::strtol(argv[at + 1], &end, 10);
        if (*argv[at + 1] == '\0' || *end != '\0' || n <= 0 || n > INT32_MAX) return usage();
        pid = static_cast<pid_t>(n);
        at += 2;
    }
    if (at >= argc) return usage();
    const std::string verb = argv[at++];
    const int rest = argc - at;  // arguments after the verb
    if (verb == "serve") return rest <= 1 ? serve(rest, argv + at) : usage();
    const bool known = (verb == "wait" && rest <= 1) || (verb == "close" && rest == 0) ||
                       ((verb == "key" || verb == "press" || verb == "shot") && rest == 1);
    if (!known) return usage();
    if (verb == "press") {
        const int b = std::atoi(argv[at]);
        if (b < 1 || b > 7) return usage();
    }

    const char* where = std::getenv("DISPLAY");
    Display* dpy = xkit::connect(where != nullptr ? where : "");
    if (dpy == nullptr) {
        std::fprintf(stderr, "xdrive: cannot open display \"%s\"\n", where != nullptr ? where : "");
        return 1;
    }
    const double seconds = verb == "wait" && rest == 1 ? std::atof(argv[at]) : 30.0;
    Window w = 0;
    if (pid > 0) {
        xkit::waitUntil([&] { return (w = xkit::windowOf(dpy, pid)) != 0; }, seconds);
    } else {
        const std::vector<Window> found = xkit::waitWindows(dpy, name, 1, seconds);
        if (!found.empty()) w = found.front();
    }
    if (w == 0) {
        if (pid > 0)
            std::fprintf(stderr, "xdrive: no window of process %d appeared\n",
                         static_cast<int>(pid));
        else
            std::fprintf(stderr, "xdrive: no window \"%s\" appeared\n", name.c_str());
        XCloseDisplay(dpy);
        return 1;
    }
    int rc = 0;
    if (verb == "wait") {
        std::printf("0x%lx\n", w);
    } else if (verb == "key") {
        for (const char* c = argv[at]; *c != '\0'; ++c) xkit::typeChar(dpy, w, *c);
    } else if (verb == "press") {
        const unsigned int b = static_cast<unsigned int>(std::atoi(argv[at]));
        xkit::button(dpy, w, b, true);
        xkit::button(dpy, w, b, false);
    } else if (verb == "shot") {
        if (!xkit::savePng(xkit::grab(dpy, w), argv[at])) {
            std::fprintf(stderr, "xdrive: cannot write %s\n", argv[at]);
            rc = 1;
        }
    } else {
        xkit::closeWindow(dpy, w);
    }
    XCloseDisplay(dpy);
    return rc;
}
