#include "window_class.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
// clang-format on

#include <cstdlib>
#include <cstring>

namespace {

const char* class_name = nullptr;

}  // namespace

void nameWindowClass(const char* program) {
    const char* resource = std::getenv("RESOURCE_NAME");
    const char* slash = program != nullptr ? std::strrchr(program, '/') : nullptr;
    class_name = resource != nullptr && *resource != '\0' ? resource
                 : slash != nullptr                       ? slash + 1
                                                          : program;
}

// freeglut hands a new window's properties to Xlib in one call, ahead of
// its map, with no class among them. This program's definition stands in
// for Xlib's there (the dynamic linker binds the library's call to the
// program's own symbol first) and adds the class, then calls Xlib's.
extern "C" void XSetWMProperties(Display* display, Window window, XTextProperty* window_name,
                                 XTextProperty* icon_name, char** argv, int argc,
                                 XSizeHints* normal_hints, XWMHints* wm_hints,
                                 XClassHint* class_hints) {
    using SetProperties = void (*)(Display*, Window, XTextProperty*, XTextProperty*, char**, int,
                                   XSizeHints*, XWMHints*, XClassHint*);
    static const auto xlib = reinterpret_cast<SetProperties>(dlsym(RTLD_NEXT, "XSetWMProperties"));
    XClassHint ours;
    ours.res_name = const_cast<char*>(class_name);
    ours.res_class = const_cast<char*>(kWindowClass);
    if (class_hints == nullptr && class_name != nullptr) class_hints = &ours;
    if (xlib != nullptr)
        xlib(display, window, window_name, icon_name, argv, argc, normal_hints, wm_hints,
             class_hints);
}
