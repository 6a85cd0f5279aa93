#include "support.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "proc/text.h"
#include "xkit_drive.h"

namespace orrery {

// The tests' own copy of the title, on purpose: an independent statement of
// what the window must be called, not the definition the programs or the
// harness use.
const char kTitle[] = "KORVELAN Tesh4 - MPI with OpenGL Processing";

bool strictRun() {
    const char* v = std::getenv("ORRERY_STRICT");
    return v != nullptr && *v != '\0' && std::string(v) != "0";
}

std::vector<std::string> inNamespaces(const std::string& kinds, std::string* why) {
    std::vector<std::string> words = {"/usr/bin/unshare"};
    if (geteuid() != 0) words.push_back("--map-root-user");
    std::istringstream in(kinds);
    for (std::string k; in >> k;) words.push_back(k);
    std::vector<std::string> probe = words;
    probe.push_back("/bin/true");
    const xkit::Finished f = xkit::runToEnd(probe, {}, kDeadline);
    if (f.exitCode() == 0) return words;
    *why = "unshare " + kinds + " failed here (" +
           (f.err.empty() ? "no unshare?" : f.err.substr(0, f.err.find('\n'))) + ")";
    return {};
}

bool parseTimingLine(const std::string& line, double* seconds) {
    static const std::regex re("^Time Taken: (-?[0-9]+\\.[0-9]{6})$");
    std::smatch m;
    if (!std::regex_match(line, m, re)) return false;
    *seconds = std::strtod(m[1].str().c_str(), nullptr);
    return true;
}

::testing::AssertionResult wellFormedOutput(const std::string& text, size_t* count) {
    if (!text.empty() && text.back() != '\n')
        return ::testing::AssertionFailure()
               << "output ends inside a line: \"" << text.substr(text.rfind('\n') + 1) << "\"";
    const std::vector<std::string> all = proc::lines(text);
    for (size_t i = 0; i < all.size(); ++i) {
        double v = 0;
        if (!parseTimingLine(all[i], &v))
            return ::testing::AssertionFailure()
                   << "line " << i + 1 << " is not a timing line: \"" << all[i] << "\"";
        if (v < 0) return ::testing::AssertionFailure() << "negative time on line " << i + 1;
    }
    if (count != nullptr) *count = all.size();
    return ::testing::AssertionSuccess();
}

bool bindAbstract(int fd, const std::string& name) {
    sockaddr_un at{};
    if (name.size() >= sizeof at.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    at.sun_family = AF_UNIX;
    name.copy(at.sun_path + 1, name.size());  // sun_path[0] = 0: abstract
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return bind(fd, reinterpret_cast<const sockaddr*>(&at), size) == 0;
}

// Words that start a viewer. The sanitizer run keeps Mesa's driver loaded
// until exit through a preload, so that LeakSanitizer can name it in its
// reports (unloaded, it would be an unknown module that no suppression
// matches); `env` passes the preload to the viewer alone, not to the
// launcher or the X server.
std::vector<std::string> viewerPrefix(const std::string& extra) {
    const char* sanitizers = std::getenv("ORRERY_TEST_PRELOAD");
    std::string preload = sanitizers == nullptr ? "" : sanitizers;
    if (!extra.empty()) preload += (preload.empty() ? "" : ":") + extra;
    if (preload.empty()) return {};
    return {"/usr/bin/env", "LD_PRELOAD=" + preload};
}

std::string viewerProgram(const std::string& program, const std::string& dir) {
    const std::vector<std::string> prefix = viewerPrefix();
    if (prefix.empty()) return program;
    const std::string script = dir + "/" + program.substr(program.rfind('/') + 1);
    std::ofstream out(script);
    out << "#!/bin/sh\nexec";
    for (const std::string& w : prefix) out << " '" << w << "'";
    out << " '" << program << "' \"$@\"\n";
    out.close();
    chmod(script.c_str(), 0755);
    return script;
}

}  // namespace orrery
