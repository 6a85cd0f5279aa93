// What the viewer shows the world outside it, spelt once: the window title
// that scripts and tools find its windows by, and the timing line that
// they read back. The tests keep copies of their own, on purpose.
#pragma once

// The title of every viewer window.
inline constexpr char kWindowTitle[] = "KORVELAN Tesh4 - MPI with OpenGL Processing";

// The timing line: its printf format, and the text it starts with.
inline constexpr char kTimingFormat[] = "Time Taken: %f\n";
inline constexpr char kTimingPrefix[] = "Time Taken: ";
