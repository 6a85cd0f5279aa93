// The benchmark's X servers and its connections to them, owned together:
// display 0 serves the one-window programs and rank 0; rank r uses display r.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "xkit_drive.h"

namespace bench {

class Displays {
public:
    // Starts `count` servers of the given size and connects to each;
    // throws Failure when one does not come up.
    Displays(int count, int width, int height);
    ~Displays();
    Displays(const Displays&) = delete;
    Displays& operator=(const Displays&) = delete;

    size_t size() const { return dpys_.size(); }
    Display* operator[](size_t i) const { return dpys_[i]; }
    const std::string& name(size_t i) const { return servers_[i].name(); }
    pid_t serverPid(size_t i) const { return servers_[i].process().pid(); }

    // Waits until no server shows a window with any of the titles, so that
    // the next program's windows are not confused with an ended one's.
    void awaitNoWindows(const std::vector<std::string>& titles);

    // Throws Failure on any X error since the last check but those a
    // window's end explains: BadWindow or BadDrawable for a top-level
    // window that no longer exists (its program ended, or the server
    // destroyed it while the kit looked at it).
    void checkErrors();

private:
    std::vector<xkit::Server> servers_;
    std::vector<Display*> dpys_;
};

}  // namespace bench
