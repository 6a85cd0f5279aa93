// freeglut gives its windows no WM_CLASS, by which taskbars, window rules
// and a desktop entry's StartupWMClass know a program's windows, and maps
// each window as it creates it: a class set afterwards shows in xprop, but
// a window manager that read the window as it was mapped has missed it.
#pragma once

// The class of every viewer window (the build's, which the desktop entry
// names too); its name is the program's.
inline constexpr char kWindowClass[] = ORRERY_WINDOW_CLASS;

// Call before glutCreateWindow: the window it creates carries WM_CLASS
// from the start, the class above and `program` without its folders as the
// name (Xlib's RESOURCE_NAME, when set, as Xlib would have it).
void nameWindowClass(const char* program);
