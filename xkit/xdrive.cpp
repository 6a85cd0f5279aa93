// xdrive: drives a window of the display named by DISPLAY from a script.
//
//   xdrive wait  TITLE [SECONDS]   wait until a window with this title is viewable
//   xdrive key   TITLE CHARS       type the characters into it
//   xdrive press TITLE BUTTON      press and release an X pointer button (1-7) over it
//   xdrive shot  TITLE FILE.png    save what the window shows as a PNG file
//   xdrive close TITLE             ask it to close, as a window manager does
//
// With several windows of that title, the first found is used. Exit status 0
// on success, 1 when no such window appeared, 2 on bad usage.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xkit.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: xdrive wait TITLE [SECONDS] | key TITLE CHARS | press TITLE BUTTON |"
                 " shot TITLE FILE.png | close TITLE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string verb = argv[1];
    const std::string name = argv[2];
    const char* where = std::getenv("DISPLAY");
    Display* dpy = xkit::connect(where != nullptr ? where : "");
    if (dpy == nullptr) {
        std::fprintf(stderr, "xdrive: cannot open display \"%s\"\n", where != nullptr ? where : "");
        return 1;
    }
    const double seconds = verb == "wait" && argc > 3 ? std::atof(argv[3]) : 30.0;
    const std::vector<Window> found = xkit::waitWindows(dpy, name, 1, {}, seconds);
    if (found.empty()) {
        std::fprintf(stderr, "xdrive: no window \"%s\" appeared\n", name.c_str());
        return 1;
    }
    const Window w = found.front();
    int rc = 0;
    if (verb == "wait") {
        std::printf("0x%lx\n", w);
    } else if (verb == "key" && argc == 4) {
        for (const char* c = argv[3]; *c != '\0'; ++c) xkit::typeChar(dpy, w, *c);
    } else if (verb == "press" && argc == 4) {
        const unsigned int b = static_cast<unsigned int>(std::atoi(argv[3]));
        if (b < 1 || b > 7) return usage();
        xkit::button(dpy, w, b, true);
        xkit::button(dpy, w, b, false);
    } else if (verb == "shot" && argc == 4) {
        if (!xkit::savePng(xkit::grab(dpy, w), argv[3])) {
            std::fprintf(stderr, "xdrive: cannot write %s\n", argv[3]);
            rc = 1;
        }
    } else if (verb == "close") {
        xkit::closeWindow(dpy, w);
    } else {
        rc = usage();
    }
    XCloseDisplay(dpy);
    return rc;
}
