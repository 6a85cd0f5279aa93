// The X server: a private Xvfb on a display number it picks itself, and
// connections to it.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "internal.h"
#include "xkit.h"

namespace xkit {

Server::~Server() { stopServer(this); }

bool startServer(Server* s, int width, int height) {
    int fd[2];
    if (pipe(fd) != 0) return false;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -displayfd: the server picks a free display number and writes it here.
    const std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", std::to_string(fd[1]),
                                           "-screen",       "0",          screen,
                                           "-nolisten",     "tcp",        "-noreset"};
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        detail::orphanDies();
        close(fd[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fd[1]);
    *s = Server{};
    s->proc.pid = pid;
    std::string number;
    const double end = detail::now() + 60;
    pollfd p{fd[0], POLLIN, 0};
    while (detail::now() < end) {
        if (poll(&p, 1, 100) > 0) {
            char c = 0;
            const ssize_t n = read(fd[0], &c, 1);
            if (n <= 0 || c == '\n') break;
            number += c;
        }
        detail::reap(&s->proc);
        if (s->proc.exited) break;
    }
    close(fd[0]);
    if (number.empty()) {
        stopProc(&s->proc);
        return false;
    }
    s->name = ":" + number;
    return true;
}

void stopServer(Server* s) {
    if (s->proc.pid <= 0) return;
    signalProc(s->proc, SIGTERM);
    if (!waitExit(&s->proc, 10)) stopProc(&s->proc);
    s->proc.pid = -1;
}

// An X error is reported and the caller goes on: Xlib's default handler
// would end the test process and leave its children running.
namespace {

int reportXError(Display* dpy, XErrorEvent* e) {
    char text[256] = {};
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    std::fprintf(stderr, "xkit: X error: %s (request %d.%d)\n", text, e->request_code,
                 e->minor_code);
    return 0;
}

}  // namespace

Display* connect(const std::string& name) {
    XSetErrorHandler(reportXError);
    return XOpenDisplay(name.c_str());
}

}  // namespace xkit
