// A viewer on an X server of its own, driven as a user would drive it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop.h"
#include "proc/process.h"
#include "xkit_drive.h"

namespace orrery {

// The program's state at one moment: stopped (SIGSTOP), so that its
// picture and its line count are read together; the picture is of the
// last or the next frame.
struct Frozen {
    size_t lines;
    xkit::Image img;
};

// Closed by its destructor, so that a failed assertion leaves nothing
// running.
class ViewerSession {
public:
    ViewerSession() = default;
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;
    ~ViewerSession() { close(); }

    // Starts the program (its arguments after it in `argv`) on the desktop
    // `x`, a bare X server unless one was started already, and waits for
    // its window, its first line and its first quiet moment.
    ::testing::AssertionResult open(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env = {});
    // Ends the program and its desktop; harmless when already closed.
    void close();

    // Timing lines printed so far.
    size_t countLines();
    // Waits until at least `n` timing lines have been printed.
    ::testing::AssertionResult waitLines(size_t n);
    // Waits until the program has handled everything sent to it and printed
    // all its lines; updates linesAtSettle.
    ::testing::AssertionResult settle();
    // Types one key and settles; the key must bring exactly `expected` lines.
    ::testing::AssertionResult typeAndCount(char key, size_t expected);

    Frozen freeze();
    void thaw();
    // After a middle press: the redraws go on (100 more lines), and the
    // picture is `first`, the frame at angle 0.
    ::testing::AssertionResult heldAtZero(const xkit::Image& first);

    Desktop x;
    Display* dpy = nullptr;
    proc::Process proc;
    Window win = 0;
    size_t linesAtSettle = 0;  // timing lines seen at the last settle

private:
    size_t readUpTo_ = 0;  // bytes of the output that countLines has read
    size_t counted_ = 0;   // timing lines among them
};

}  // namespace orrery
