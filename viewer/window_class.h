// freeglut gives its windows no WM_CLASS, by which taskbars, window rules
// and a desktop entry's StartupWMClass know a program's windows, and maps
// each window as it creates it: a class set afterwards shows in xprop, but
// a window manager that read the window as it was mapped has missed it.
#pragma once

// The class of every viewer window; its name is the program's.
inline constexpr char kWindowClass[] = "orrery";

// Call once the window is created and current: gives it WM_CLASS (the
// class above, and `program` without its folders as the name), then takes
// the window back from the window manager, if one has it, and maps it
// again, so that the manager reads the window afresh, class and all.
void setWindowClass(const char* program);
