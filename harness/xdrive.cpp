// xdrive: the harness as a command for scripts. It drives a window of the
// display named by DISPLAY, and starts a private X server:
//
//   xdrive [WHICH] wait [SECONDS]   wait until the window is viewable
//   xdrive [WHICH] key CHARS        type the characters into it
//   xdrive [WHICH] press BUTTON     press and release an X pointer button (1-7) over it
//   xdrive [WHICH] shot FILE.png    save what the window shows as a PNG file
//   xdrive [WHICH] close            ask it to close, as a window manager does
//   xdrive serve [WIDTHxHEIGHT]     start a private X server (the kit's screen size by
//                                   default), print its display name (":N") and keep
//                                   it until SIGTERM, SIGINT or SIGHUP
//
// WHICH is --title TITLE (the viewer's title by default) or --pid PID, the
// process whose window it is, each also as --title=TITLE and --pid=PID. The
// window is found anywhere in the tree, inside a window manager's frame as
// well; of several, the topmost is used. Nothing is raised or focused by
// Xlib calls: the pointer and the keys go through XTest, as a person's
// would. Exit status 0 on success, 1 when no such window appeared or a file
// could not be written, 2 on bad usage.
#include <X11/Xlib.h>
#include <signal.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "outside.h"
#include "proc/process.h"
#include "xkit_drive.h"

namespace {

const char kAbout[] =
    "Drives a window of the display DISPLAY names (WHICH: --title or --pid), or\n"
    "starts a private X server.\n";

// Which window a verb acts on.
struct Which {
    std::string title;  // its row's fallback: the viewer's title
    pid_t pid = 0;
};

bool setTitle(Which* w, const std::string& v, std::string*) {
    w->title = v;
    return true;
}

bool setPid(Which* w, const std::string& v, std::string* why) {
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n <= 0 || n > INT32_MAX) {
        *why = "--pid needs a process's number, not '" + v + "'";
        return false;
    }
    w->pid = static_cast<pid_t>(n);
    return true;
}

const cli::Table<Which>& optionTable();

// The scripts' X server, the kit's own: it ends with this process, by a
// signal or should the server die first.
int serve(const std::vector<std::string>& args) {
    int width = xkit::kScreenWidth, height = xkit::kScreenHeight;
    char rest = 0;
    if (args.size() == 1 && (std::sscanf(args[0].c_str(), "%dx%d%c", &width, &height, &rest) != 2 ||
                             width < 1 || height < 1))
        return optionTable().refuse(stderr, "serve needs WIDTHxHEIGHT, not '" + args[0] + "'");
    xkit::Server server;
    if (!server.start(width, height)) {
        std::fprintf(stderr, "xdrive: the X server did not start\n");
        return 1;
    }
    // Blocked only now, so that the server does not inherit the mask.
    sigset_t ends;
    sigemptyset(&ends);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ends, sig);
    sigprocmask(SIG_BLOCK, &ends, nullptr);
    std::printf("%s\n", server.name().c_str());
    std::fflush(stdout);
    const timespec tick{0, 100 * 1000 * 1000};
    while (sigtimedwait(&ends, nullptr, &tick) < 0) {
        proc::pump(0);
        if (server.process().exited()) {
            std::fprintf(stderr, "xdrive: the X server %s ended\n", server.name().c_str());
            return 1;
        }
    }
    return 0;  // the server stops with its handle
}

// A verb on a window, once it is found.
using OnWindow = int (*)(Display* dpy, Window w, const std::vector<std::string>& args);

int waited(Display*, Window w, const std::vector<std::string>&) {
    std::printf("0x%lx\n", w);
    return 0;
}

int key(Display* dpy, Window w, const std::vector<std::string>& args) {
    for (const char c : args[0]) xkit::typeChar(dpy, w, c);
    return 0;
}

int press(Display* dpy, Window w, const std::vector<std::string>& args) {
    const unsigned int b = static_cast<unsigned int>(std::atoi(args[0].c_str()));
    xkit::button(dpy, w, b, true);
    xkit::button(dpy, w, b, false);
    return 0;
}

int shot(Display* dpy, Window w, const std::vector<std::string>& args) {
    if (xkit::savePng(xkit::grab(dpy, w), args[0])) return 0;
    std::fprintf(stderr, "xdrive: cannot write %s\n", args[0].c_str());
    return 1;
}

int closeIt(Display* dpy, Window w, const std::vector<std::string>&) {
    xkit::closeWindow(dpy, w);
    return 0;
}

bool anyArgs(const std::vector<std::string>&) { return true; }

bool aButton(const std::vector<std::string>& args) {
    const int b = std::atoi(args[0].c_str());
    return b >= 1 && b <= 7;
}

// The verbs: the words each takes (as the usage shows them), how many, the
// check on them, whether its word is how long to look for the window (else
// 30 s), and what it does, on a window (found first) or alone.
struct Verb {
    const char* name;
    const char* words;
    size_t least, most;
    bool (*valid)(const std::vector<std::string>& args);
    bool argIsDeadline;
    OnWindow onWindow;
    int (*alone)(const std::vector<std::string>& args);
};

// clang-format off
const Verb kVerbs[] = {
    // name    words             least most  valid    deadline  on a window  alone
    {"wait",   "[SECONDS]",      0,    1,    anyArgs, true,     waited,      nullptr},
    {"key",    "CHARS",          1,    1,    anyArgs, false,    key,         nullptr},
    {"press",  "BUTTON",         1,    1,    aButton, false,    press,       nullptr},
    {"shot",   "FILE.png",       1,    1,    anyArgs, false,    shot,        nullptr},
    {"close",  "",               0,    0,    anyArgs, false,    closeIt,     nullptr},
    {"serve",  "[WIDTHxHEIGHT]", 0,    1,    anyArgs, false,    nullptr,     serve},
};
// clang-format on

// The options name the window of the verbs that act on one: a form of the
// usage for each verb, and the last for --help.
const cli::Table<Which>& optionTable() {
    static const cli::Table<Which> table = [] {
        cli::Command c{"xdrive", {}, kAbout, "", "'"};
        unsigned onAWindow = 0;
        for (const Verb& v : kVerbs) {
            if (v.onWindow != nullptr) onAWindow |= 1u << c.forms.size();
            c.forms.push_back({"", std::string(v.name) + (*v.words ? " " : "") + v.words});
        }
        const unsigned answer = 1u << c.forms.size();
        c.forms.push_back({"", "", true});
        std::vector<cli::Option<Which>> rows = {
            {"--title", "TITLE", kWindowTitle, "the window's title", setTitle, nullptr, onAWindow},
            {"--pid", "PID", "", "the process whose window it is", setPid, nullptr, onAWindow},
            cli::helpOption<Which>(answer),
        };
        return cli::Table<Which>(c, rows);
    }();
    return table;
}

int onWindow(const Verb& verb, const Which& which, const std::vector<std::string>& args) {
    const char* where = std::getenv("DISPLAY");
    Display* dpy = xkit::connect(where != nullptr ? where : "");
    if (dpy == nullptr) {
        std::fprintf(stderr, "xdrive: cannot open display \"%s\"\n", where != nullptr ? where : "");
        return 1;
    }
    const double seconds =
        verb.argIsDeadline && args.size() == 1 ? std::atof(args[0].c_str()) : 30.0;
    Window w = 0;
    if (which.pid > 0) {
        proc::waitUntil([&] { return (w = xkit::windowOf(dpy, which.pid)) != 0; }, seconds);
    } else {
        const std::vector<Window> found = xkit::waitWindows(dpy, which.title, 1, seconds);
        if (!found.empty()) w = found.front();
    }
    int rc = 1;
    if (w != 0)
        rc = verb.onWindow(dpy, w, args);
    else if (which.pid > 0)
        std::fprintf(stderr, "xdrive: no window of process %d appeared\n",
                     static_cast<int>(which.pid));
    else
        std::fprintf(stderr, "xdrive: no window \"%s\" appeared\n", which.title.c_str());
    XCloseDisplay(dpy);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    const cli::Table<Which>& table = optionTable();
    Which which;
    table.start(&which);
    // At most one WHICH, before the verb.
    size_t at = 0, named = 0;
    for (; at < words.size(); ++at) {
        const cli::Read r = table.read(words, &at, &which, stdout, stderr, "");
        if (r.what == cli::Read::end) return r.status;
        if (r.what == cli::Read::operand) break;
        if (++named > 1) return table.refuse(stderr, "one of --title and --pid, not both");
    }
    if (at >= words.size()) return table.refuse(stderr, "no verb");
    const std::string verbName = words[at++];
    const std::vector<std::string> args(words.begin() + static_cast<long>(at), words.end());
    for (const Verb& v : kVerbs) {
        if (verbName != v.name) continue;
        if (args.size() < v.least || args.size() > v.most || !v.valid(args))
            return table.refuse(stderr, verbName + " takes " + (*v.words ? v.words : "no words"));
        // WHICH is a window's: the verbs alone take none.
        if (v.alone != nullptr)
            return named == 0 ? v.alone(args) : table.refuse(stderr, verbName + " takes no window");
        return onWindow(v, which, args);
    }
    return table.refuse(stderr, "unknown verb '" + verbName + "'");
}
