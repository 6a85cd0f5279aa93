// Pixels read back from the server, and PNG files.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <vector>

namespace xkit {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> px;  // row by row from the top
    Rgb at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// The colour at (x, y) of an image the server gave (XGetImage, ZPixmap).
Rgb pixelAt(XImage* img, int x, int y);
Image grab(Display* dpy, Window w);
// Writes the PNG file whole or not at all (under a temporary name beside
// it, renamed once complete); false, with why when asked, when it cannot.
// `announce`, when given, hears the temporary's name before the file is
// made, and "" once it is gone (renamed or removed), so that whoever
// cleans up after a process killed outright can remove it.
bool savePng(const Image& img, const std::string& path, std::string* why = nullptr,
             const std::function<void(const std::string&)>& announce = {});

}  // namespace xkit
