// Where the viewers' windows open in a test: a bare X server of the kit's,
// or a desktop, a window manager on one or a Wayland compositor and its
// Xwayland, each started privately for the test and ended with it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "proc/process.h"
#include "proc/tempdir.h"
#include "xkit_drive.h"

namespace orrery {

class Desktop;

// A desk, a row each: what it needs installed, how it starts, and what of
// its behaviour the tests must allow for. A new desk is a row (and the
// start it names), which every test over everyDesk() takes up: Xvfb alone,
// openbox (a reparenting window manager) on Xvfb, Weston's headless
// backend with its Xwayland, GNOME's mutter, headless, with its Xwayland.
struct DeskRow {
    const char* name;
    // Programs it runs, by path: a desk without them is skipped, naming
    // the first one missing.
    std::vector<const char*> programs;
    bool (Desktop::*start)();
    // A window opens where it asks to (nothing moves it), at the viewer's
    // (10, 10).
    bool placesAsAsked;
    // It keeps its own stacking: a window that lowers itself stays where it
    // is, new windows cascade, and a window's picture comes from its own
    // pixmap, covered or not (Weston's Xwayland).
    bool ownStacking;
    // The properties, on a window it took on, in which the window manager
    // says which program and class it read off it (openbox's), or none.
    const char* appNameProperty;
    const char* appClassProperty;
    // The command name of its compositor, when that runs below what the
    // desk starts (mutter, inside its session bus); nullptr when what it
    // starts is the window manager or compositor itself.
    const char* compositorBelow;
};

// A desk is its row.
using Desk = const DeskRow*;

// Every desk's row, in the order the tests' rows run.
const std::vector<DeskRow>& everyDeskRow();
inline const DeskRow& deskRow(Desk d) { return *d; }

// Every desk, for the rows of a parameterised test, and each one's name.
const std::vector<Desk>& everyDesk();
inline std::string deskName(Desk d) { return d->name; }
// The first row's: a bare X server of the kit's, for a test that needs no
// desktop.
Desk bareDesk();

// Stopped with its handle.
class Desktop {
public:
    Desktop() = default;
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    Desktop(Desktop&& o) noexcept { *this = std::move(o); }
    Desktop& operator=(Desktop&& o) noexcept;
    ~Desktop() { stop(); }

    // Starts it and waits until it takes windows. False, with the reason in
    // why(), when it could not start here.
    bool start(Desk d);
    void stop();
    const std::string& why() const { return why_; }
    Desk desk() const { return desk_; }

    // The X display its windows open on, ":N".
    const std::string& name() const { return name_; }
    // The X server's process, and the processes that events pass through
    // on their way to a client (the server, then the window manager or the
    // compositor), in that order, for waitQuiet.
    pid_t serverPid() const;
    std::vector<pid_t> chain() const;
    // The kit's own server, for Bare and Openbox.
    xkit::Server& server() { return server_; }

private:
    friend const std::vector<DeskRow>& everyDeskRow();
    bool fail(const std::string& why);
    bool startBare();
    bool startOpenbox();
    bool startWeston();
    bool startMutter();
    bool admitThisUser();
    // A Wayland compositor: `argv` with `env`, whose Xwayland display is
    // the ":N" that follows `sign` on its standard error; not yet held.
    bool startCompositor(const std::vector<std::string>& argv, std::vector<std::string> env,
                         const std::string& sign);
    // The compositor itself, below what started it (mutter's session bus).
    pid_t compositorPid() const;

    // A connection of the desktop's own to its X server, held while it
    // runs: Xwayland ends with its last client (Debian 13's does), and
    // would otherwise end between the tests' connections.
    bool holdServer();

    Desk desk_ = nullptr;
    int hold_ = -1;
    xkit::Server server_;
    proc::Process manager_;                   // openbox, weston, or mutter's session
    std::unique_ptr<proc::TempDir> runtime_;  // a compositor's XDG_RUNTIME_DIR
    std::string name_, why_;
};

}  // namespace orrery
