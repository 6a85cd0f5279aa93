// A private X server: Xvfb on a display number it picks itself (never the
// user's), as a Process, and connections to it.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "process.h"

namespace xkit {

// Stopped with its handle.
class Server {
public:
    // Starts Xvfb with one 24-bit screen of the given size; false, with the
    // reason on standard error, when it did not come up.
    bool start(int width = 1600, int height = 1200);
    void stop();

    const std::string& name() const { return name_; }  // ":N", "" before start
    const Process& process() const { return proc_; }
    Process& process() { return proc_; }

private:
    Process proc_;
    std::string name_;
};

// Opens a connection, or nullptr. X errors on it are reported on standard
// error and the caller goes on.
Display* connect(const std::string& name);

}  // namespace xkit
