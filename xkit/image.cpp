// Pixels read back from the server, and PNG files of them.
#include "image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "proc/output.h"
#include "proc/whole_file.h"
#include "window.h"

namespace xkit {

Rgb pixelAt(XImage* img, int x, int y) {
    const unsigned long v = XGetPixel(img, x, y);
    auto channel = [v](unsigned long mask) {
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1UL) == 0) ++shift;
        const unsigned long max = mask >> shift;
        return static_cast<int>(((v & mask) >> shift) * 255UL / max);
    };
    return Rgb{channel(img->red_mask), channel(img->green_mask), channel(img->blue_mask)};
}

Image grab(Display* dpy, Window w) {
    Image out;
    const Geometry g = geometry(dpy, w);
    XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(g.width),
                            static_cast<unsigned>(g.height), AllPlanes, ZPixmap);
    if (img == nullptr) return out;
    out.width = g.width;
    out.height = g.height;
    out.px.reserve(static_cast<size_t>(g.width) * g.height);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) out.px.push_back(pixelAt(img, x, y));
    XDestroyImage(img);
    return out;
}

namespace {

// libpng's failures become the caller's reason, not a line of libpng's on
// standard error: the system's, for a write that failed (no space left),
// or libpng's own words.
struct PngFault {
    std::string why;
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    auto* fault = static_cast<PngFault*>(png_get_error_ptr(png));
    const int e = errno;
    fault->why = e != 0 ? std::strerror(e) : message;
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Writes the PNG to an open file; false, with why.
bool writePng(const Image& img, FILE* f, std::string* why) {
    PngFault fault;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &fault, onPngError, onPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        *why = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *why = fault.why;
        return false;
    }
    errno = 0;
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width),
                 static_cast<png_uint_32>(img.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(img.width) * 3);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const Rgb c = img.at(x, y);
            row[static_cast<size_t>(x) * 3] = static_cast<png_byte>(c.r);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<png_byte>(c.g);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<png_byte>(c.b);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

namespace {

// A new file of this process's own beside `path`, named
// "dir/.name.XXXXXX", announced before it is made; -1, with errno, when
// none can be.
int temporaryBeside(const std::string& path, std::string* name,
                    const std::function<void(const std::string&)>& announce) {
    int fd = -1;
    const bool made = proc::nameBeside(path, name, [&fd, &announce](const std::string& next) {
        if (announce) announce(next);
        fd = open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return true;
        const int e = errno;
        if (announce) announce("");
        errno = e;
        return false;
    });
    return made ? fd : -1;
}

}  // namespace

bool savePng(const Image& img, const std::string& path, std::string* why,
             const std::function<void(const std::string&)>& announce) {
    std::string ignored;
    if (why == nullptr) why = &ignored;
    if (img.width <= 0 || img.height <= 0 || img.px.empty()) {
        *why = "no picture to save";
        return false;
    }
    // Never over what another user put in a shared folder, nor where a
    // plain open() of this user's could not write.
    proc::Target target;
    if (!proc::resolveTarget(path, &target, why)) return false;
    // Beside the target under a temporary name, renamed once whole: a
    // reader, or another task writing the same file, never sees half of it.
    // "dir/name.png" -> "dir/.name.png.XXXXXX".
    std::string temporary;
    const int fd = temporaryBeside(path, &temporary, announce);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);  // as a file the user's programs make
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        *why = std::strerror(errno);
        close(fd);
        unlink(temporary.c_str());
        if (announce) announce("");
        return false;
    }
    bool ok = writePng(img, f, why);
    if (ok && (std::fflush(f) != 0 || fsync(fileno(f)) != 0)) {
        *why = std::strerror(errno);
        ok = false;
    }
    if (std::fclose(f) != 0 && ok) {
        *why = std::strerror(errno);
        ok = false;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        *why = std::strerror(errno);
        ok = false;
    }
    if (!ok) unlink(temporary.c_str());
    if (announce) announce("");
    return ok;
}

}  // namespace xkit
