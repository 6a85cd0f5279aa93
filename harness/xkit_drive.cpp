// The harness's half of the X kit, on the kit's own.
#include "xkit_drive.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>

#include "proc/process.h"
#include "proc/procfs.h"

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
