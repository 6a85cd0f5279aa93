// The files a run writes (exports, the picture), whole or not at all: each
// is written as a file of no name in its target's folder (O_TMPFILE), and
// so on the same file system, given a temporary name beside the target and
// renamed over it only once every output of the run is complete. A run that
// fails on the way, or is ended by anything, SIGKILL included, leaves every
// target as it was and no file of its own. Where a file system has no
// files of no name, each is written under its temporary name from the
// start, which only a catchable end removes.
// A target that is a device or a pipe (/dev/stderr, a FIFO) holds no file
// to replace, and is written as it is.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "proc/output.h"

namespace summary {

class Outputs {
public:
    Outputs() = default;
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;
    // Removes every temporary file not yet renamed over its target.
    ~Outputs();

    // A temporary file beside `target`, open for writing; nullptr, with
    // `why`, when none can be made there.
    std::FILE* open(const std::string& target, std::string* why);
    // The same, for another program to write: the name it writes to
    // (`*path`: /dev/fd/N, when it must be given the descriptor `*fd` under
    // its own number; else, with `*fd` -1, a name of its own), and the name
    // this process reads it back by (`*readBack`).
    bool reserve(const std::string& target, std::string* path, int* fd, std::string* readBack,
                 std::string* why);
    // Flushes and closes each, and renames it over its target, in the order
    // given; false, with `why`, when one could not be completed, in which
    // case no target has been touched yet.
    bool commit(std::string* why);

private:
    struct File {
        proc::Target target;
        std::string temporary;  // its name beside the target, once it has one
        int fd = -1;            // the file of no name, while it has none
        std::FILE* stream = nullptr;
        int mode = 0;         // the target's permissions, or a new file's
        bool direct = false;  // a device or a pipe, written as it is
    };
    bool make(const std::string& target, File* f, std::string* why);
    std::vector<File> files_;
};

// The program that draws the picture (`pid`), which a signal that ends the
// run ends too; 0 once it has ended.
void drawingBy(pid_t pid);

// The inputs that name one file twice, however the names are spelled
// (links, "./", the same file on both sides of a comparison): a message for
// each, on `why`, as each is one run and would count twice. Standard input
// ("-") is read once, whatever it is.
bool inputsApart(const std::vector<std::string>& inputs, std::string* why);

// The outputs that name a file also read, or another output, however the
// names are spelled (links, "./", symbolic links): a message for each, on
// `why`. Standard input ("-") is no file.
bool outputsApart(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                  std::string* why);

}  // namespace summary
