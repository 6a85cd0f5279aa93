// The harness's half of the X kit, on the kit's own.
#include "xkit_drive.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <utility>

#include "proc/process.h"
#include "proc/procfs.h"
#include "proc_drive.h"

namespace xkit {
inline namespace drive {

std::vector<Window> findWindows(Display* dpy, const std::string& wanted) {
    return windowsWhere(dpy, [&](Window w) { return title(dpy, w) == wanted; });
}

std::vector<Window> waitWindows(Display* dpy, const std::string& wanted, size_t count,
                                double seconds) {
    std::vector<Window> found;
    proc::waitUntil(
        [&] {
            found = findWindows(dpy, wanted);
            return found.size() >= count;
        },
        seconds);
    return found;
}

void resizeWindow(Display* dpy, Window w, int width, int height) {
    XResizeWindow(dpy, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(dpy, False);
}

Window topmostOf(Display* dpy, const std::vector<Window>& windows) {
    // The root's child that holds each, or 0 when it is gone.
    std::vector<Window> tops;
    for (Window w : windows) {
        Window top = 0;
        for (Tree t; queryTree(dpy, w, &t); w = t.parent)
            if (t.parent == t.root || t.parent == 0) {
                top = w;
                break;
            }
        tops.push_back(top);
    }
    Tree t;
    if (!queryTree(dpy, DefaultRootWindow(dpy), &t)) return 0;
    // The children come bottom first.
    for (auto kid = t.children.rbegin(); kid != t.children.rend(); ++kid)
        for (size_t k = 0; k < tops.size(); ++k)
            if (tops[k] != 0 && tops[k] == *kid) return windows[k];
    return 0;
}

bool topLevelExists(Display* dpy, unsigned long window) {
    Tree t;
    return queryTree(dpy, DefaultRootWindow(dpy), &t) &&
           std::find(t.children.begin(), t.children.end(), window) != t.children.end();
}

void closeWindow(Display* dpy, Window w, Close how) {
    if (how == Close::Ask) {
        xkit::closeWindow(dpy, w);
        return;
    }
    XDestroyWindow(dpy, w);
    XSync(dpy, False);
}

Rgb pixel(Display* dpy, Window w, int x, int y) {
    XImage* img = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (img == nullptr) return Rgb{-1, -1, -1};
    const Rgb c = pixelAt(img, 0, 0);
    XDestroyImage(img);
    return c;
}

namespace {

std::vector<XError> kept;

void keep(const XError& e) { kept.push_back(e); }

}  // namespace

void keepXErrors(bool on) { handleXErrors(on ? keep : nullptr); }

std::vector<XError> takeXErrors() { return std::exchange(kept, {}); }

std::string cookieIn(const std::string& bytes) {
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        at += 2;  // the family
        std::string f[4];
        for (std::string& one : f) {
            if (at + 2 > bytes.size()) return "";
            const size_t n = static_cast<size_t>(static_cast<unsigned char>(bytes[at])) << 8 |
                             static_cast<unsigned char>(bytes[at + 1]);
            if (at + 2 + n > bytes.size()) return "";
            one = bytes.substr(at + 2, n);
            at += 2 + n;
        }
        if (f[2] == kCookieKind) return f[3];
    }
    return "";
}

namespace {

bool pressKeycode(Display* dpy, KeyCode code, bool shift) {
    if (code == 0) return false;  // the keymap has no key for it
    const KeyCode shiftCode = XKeysymToKeycode(dpy, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(dpy, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(dpy, shiftCode, False, CurrentTime);
    XSync(dpy, False);
    return true;
}

}  // namespace

bool typeChar(Display* dpy, Window w, char c) {
    aim(dpy, w);
    const KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(c));
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    // Shift is needed where the keysym sits at the shifted level of its key.
    const bool shift = XkbKeycodeToKeysym(dpy, code, 0, 0) != sym;
    return pressKeycode(dpy, code, shift);
}

bool tapKey(Display* dpy, Window w, unsigned long keysym) {
    aim(dpy, w);
    return pressKeycode(dpy, XKeysymToKeycode(dpy, keysym), false);
}

bool waitQuiet(Display* dpy, const std::vector<pid_t>& chain, double seconds) {
    if (dpy != nullptr) XSync(dpy, False);
    // Quiet in flow order, twice over with no wake-up in between: then
    // nothing is in flight anywhere along the chain.
    auto switches = [&chain](std::vector<long>* v) {
        v->clear();
        for (pid_t pid : chain) {
            long s = 0;
            if (!proc::isQuiet(pid) || !proc::asleepInSyscall(pid, &s)) return false;
            v->push_back(s);
        }
        return true;
    };
    return proc::waitUntil(
        [&] {
            std::vector<long> a, b;
            return switches(&a) && switches(&b) && a == b;
        },
        seconds);
}

bool waitGone(const std::vector<pid_t>& pids, double seconds) {
    return proc::waitUntil(
        [&pids] {
            return std::none_of(pids.begin(), pids.end(), [](pid_t p) { return proc::alive(p); });
        },
        seconds);
}

int Finished::exitCode() const { return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

Finished runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  double seconds) {
    Finished f;
    proc::Process p;
    if (!p.start(argv, env)) return f;
    f.ended = p.wait(seconds);
    p.stop();
    f.status = p.status();
    f.out = p.out();
    f.err = p.err();
    return f;
}

bool loadPng(const std::string& path, Image* img) {
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&im, path.c_str()) == 0) return false;
    im.format = PNG_FORMAT_RGB;
    std::vector<png_byte> buf(PNG_IMAGE_SIZE(im));
    if (png_image_finish_read(&im, nullptr, buf.data(), 0, nullptr) == 0) {
        png_image_free(&im);
        return false;
    }
    img->width = static_cast<int>(im.width);
    img->height = static_cast<int>(im.height);
    img->px.clear();
    img->px.reserve(buf.size() / 3);
    for (size_t i = 0; i + 2 < buf.size(); i += 3)
        img->px.push_back(Rgb{buf[i], buf[i + 1], buf[i + 2]});
    return true;
}

}  // namespace drive
}  // namespace xkit
