// What the viewer shows the world outside it, spelt once: the window title
// that scripts and tools find its windows by, the window's size and place
// as it opens, the timing line that they read back, how many of those
// lines a redraw of orrery_cluster prints, and the words of its line for a
// launcher of another MPI. The tests keep copies of their own, on purpose.
#pragma once

// The title of every viewer window.
inline constexpr char kWindowTitle[] = "KORVELAN Tesh4 - MPI with OpenGL Processing";

// The window as it opens: its size, and its place on the screen.
inline constexpr int kWindowWidth = 900, kWindowHeight = 600;
inline constexpr int kWindowX = 10, kWindowY = 10;

// The timing line: its printf format, and the text it starts with.
inline constexpr char kTimingFormat[] = "Time Taken: %f\n";
inline constexpr char kTimingPrefix[] = "Time Taken: ";

// orrery_cluster prints two timing lines a redraw: the first after the swap
// of the buffer it has not drawn into, the second for the whole call. Every
// other program prints one, orrery_single among them.
inline constexpr char kSingleProgram[] = "orrery_single";
inline constexpr char kClusterProgram[] = "orrery_cluster";
inline constexpr int kClusterLinesPerRedraw = 2;

// orrery_cluster's line, once a process on standard error, when its
// launcher started more processes than MPI sees: the words of it that a
// job's output is searched for (orrery_batch --print-bad-ends prints them).
inline constexpr char kLauncherMismatch[] =
    "does not match the MPI library this program was built with";
