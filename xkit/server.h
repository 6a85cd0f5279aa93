// A private X server: the first Xvfb on PATH, on a display number from
// :10 up that the server itself confirms (never the user's, never one
// assumed free), as a Process, and connections to it.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <vector>

#include "proc/process.h"

namespace xkit {

// A private server's screen, unless asked for another: room for a window
// of 900 x 600 at (10, 10), the viewer's, and its frame; small, as a batch
// job starts one per task. The one default for every server the project
// starts.
constexpr int kScreenWidth = 1280, kScreenHeight = 800;

// Stopped with its handle, as stop() stops it.
class Server {
public:
    Server() = default;
    Server(Server&&) = default;
    Server& operator=(Server&&) = default;
    ~Server() { stop(); }

    // Starts Xvfb with one 24-bit screen of the given size and any further
    // options of its own; false, with the reason in why() (and on standard
    // error, see reportFailures), when it did not come up.
    // `giveUp`, when given, is asked as the server starts: once it holds,
    // the start is abandoned at once (a signal came), the server stopped
    // and its number released.
    bool start(int width = kScreenWidth, int height = kScreenHeight,
               const std::vector<std::string>& options = {},
               const std::function<bool()>& giveUp = {});
    // Asks the server to end, and kills it if it has not within 10 s. A
    // server that was killed (by anyone) leaves its socket behind, where no
    // server of another user could take the number: that goes too, unless
    // a server has taken the number since.
    void stop();
    const std::string& why() const { return why_; }
    // Removes the number's lock and the socket's file now, ahead of the
    // server's end, for a caller that may be killed before it stops the
    // server: what is connected stays so, and the server's abstract socket
    // goes with it whatever ends it.
    void releaseFiles();

    const std::string& name() const { return name_; }  // ":N", "" before start
    const proc::Process& process() const { return proc_; }
    proc::Process& process() { return proc_; }

private:
    bool fail(const std::string& why);
    // One try at display :number: up, taken by another server, failed
    // there (with why()), or failed so that no number would do.
    enum class Attempt { Up, Taken, Failed, Fatal };
    Attempt attempt(int number, int width, int height, const std::vector<std::string>& options,
                    const std::function<bool()>& giveUp, std::string* said);

    proc::Process proc_;
    std::string name_;
    std::string why_;
    pid_t lockHolder_ = -1;  // the pid its lock file names, -1 for none
};

// The numbers the kit's servers take first: from :10 up, below :510. A
// person's own displays keep :0 to :9, and a test that needs a number no
// server has takes one above. When every one of them is taken (another
// user's locks, say), a server looks on, as far as a display number goes
// (kLastDisplay, the last whose TCP port exists), so that one user's
// numbers never stop another's runs.
constexpr int kFirstDisplay = 10, kDisplayNumbers = 500, kLastDisplay = 65535 - 6000;

// Where local X servers keep their sockets, and the socket and lock files
// of a local display (":12" -> /tmp/.X11-unix/X12 and /tmp/.X12-lock).
constexpr char kSocketFolder[] = "/tmp/.X11-unix";
std::string socketPath(const std::string& display);
std::string lockPath(const std::string& display);

// A server killed outright leaves its socket file, and no server of
// another user could take the number over it: it is removed when it is
// this user's and nothing listens on it (a server that has taken the
// number since listens there).
void removeStaleSocket(const std::string& display);
// The kit writes each server's lock file itself (Xvfb makes none with
// -displayfd), naming the server's pid, and removes it with the server; one
// that a server killed outright left is removed by whoever knows the pid it
// names (orrery_batch's warden, its next run's sweep), when the file is this
// user's and still names that pid.
void removeLock(const std::string& display, pid_t holder);
pid_t lockHolder(const std::string& display);
// Every lock file of this user's that names one of `holders` and whose
// holder has gone: removed. For whoever cleans up after a process killed
// outright, which may have locked a number it never told of.
void removeLocksNaming(const std::vector<pid_t>& holders);

// Opens a connection, or nullptr. An X error on it does not end the
// process, as Xlib's default would: the caller goes on, and the error is
// reported on standard error, or handed to the caller's sink (see below).
Display* connect(const std::string& name);

// An X error, as the server reported it.
struct XError {
    int code = 0;                // BadWindow, BadDrawable, ...
    int request = 0, minor = 0;  // the request that failed
    unsigned long resource = 0;  // the window, drawable, ... it named
    std::string text;            // what Xlib calls the error
};

// Where X errors go: handed to `sink` as each comes, unwritten (a program
// that knows by other means what failed passes one that drops them); or,
// with none (the default), written on standard error.
using XErrorSink = void (*)(const XError& e);
void handleXErrors(XErrorSink sink);

}  // namespace xkit
