// What every orrery test shares: its own copies of the window title and of
// the timing line's format, the deadline, the strict mode, and the words
// that start a viewer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orrery {

extern const char kTitle[];

// Generous: the suite must hold on a slow, shared 2-core machine.
constexpr double kDeadline = 60.0;

// Set ORRERY_STRICT=1 (CI does) and a test that cannot run here fails
// instead of being skipped, so that it never passes silently.
bool strictRun();
#define ORRERY_SKIP(reason)                                         \
    do {                                                            \
        if (::orrery::strictRun()) FAIL() << "(strict) " << reason; \
        GTEST_SKIP() << reason;                                     \
    } while (0)

// Parses one "Time Taken: %f" line; false when it is not one.
bool parseTimingLine(const std::string& line, double* seconds);

// All lines of the text are timing lines, the last one ends with a newline,
// and none is negative; `count` gets how many there are.
::testing::AssertionResult wellFormedOutput(const std::string& text, size_t* count = nullptr);

// Binds `fd`, a Unix socket, to the abstract name `name`: no file, one
// name for the whole machine's network namespace (chroots and every user
// included), let go when the last descriptor on it closes. As bind: false,
// with errno set.
bool bindAbstract(int fd, const std::string& name);

// Words that start a viewer, before its program: a preload under the
// sanitizers, with `extra` (libraries, ':' between them) after it; none
// when there is neither.
std::vector<std::string> viewerPrefix(const std::string& extra = "");

// The path by which a launcher or orrery_batch starts a viewer program: the
// program itself, or under the sanitizers a script of the same name in
// `dir` that starts it with the preload, so that the name a program is
// known by stays its own and nothing else (a launcher, an X server) gets
// the preload.
std::string viewerProgram(const std::string& program, const std::string& dir);

// The words that run a command in namespaces of its own, unshare's
// options `kinds` ("-m", "--pid --fork --mount-proc"), as root or, for a
// user, inside a user namespace of the user's own; empty, with why, when
// this machine cannot (no unshare, user namespaces turned off).
std::vector<std::string> inNamespaces(const std::string& kinds, std::string* why);

}  // namespace orrery
