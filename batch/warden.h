// The task's warden: a process of the wrapper's own that outlives it, so
// that what the task started ends and what it made goes, however the
// wrapper itself ends. A launcher that sees one rank fail ends every other
// task's wrapper with SIGKILL, which nothing in the wrapper can catch.
//
// The wrapper tells the warden, over a socket pair, its private folder, its
// server and its program as each comes. When the socket closes without the
// wrapper's word that it has cleaned up itself, the wrapper is gone, and
// the warden ends the program with every process the program started,
// ends the server, removes the server's socket if the server left it, and
// removes the folder and a file left half written.
#pragma once

#include <sys/types.h>

#include <string>

namespace batch {

class Warden {
public:
    Warden() = default;
    Warden(const Warden&) = delete;
    Warden& operator=(const Warden&) = delete;
    // Releases it: the wrapper has cleaned up itself.
    ~Warden() { release(); }

    // Starts it; false when it cannot (the wrapper then runs without one).
    // Call it before anything else is started or opened: the warden holds
    // no descriptor of the task's.
    bool start();
    // What it looks after, each as it comes.
    void folder(const std::string& path);
    void server(pid_t pid, const std::string& display);
    void program(pid_t pid);
    // A file being written beside its target (a screenshot's temporary),
    // removed should the wrapper die before it is put in place; "" once
    // it has been.
    void temporary(const std::string& path);
    // The wrapper has cleaned up: the warden ends, with nothing to do, and
    // is waited for, for 2 s at most, and killed then.
    void release();

    pid_t pid() const { return pid_; }

private:
    void tell(const std::string& line);

    pid_t pid_ = -1;
    int fd_ = -1;  // the wrapper's end of the socket pair
};

}  // namespace batch
