#include "drive.h"

#include "launcher.h"
#include "outside.h"
#include "proc/process.h"

namespace bench {

const char kFloorTitle[] = "orrery floor";

void start(const Displays& d, proc::Process* p, const std::vector<std::string>& argv) {
    std::vector<std::string> env = {"DISPLAY=" + d.name(0), ORRERY_HWLOC_SETTING};
    const std::vector<std::string>& launcherEnv = orrery::builtLauncher().env;
    env.insert(env.end(), launcherEnv.begin(), launcherEnv.end());
    if (!p->start(argv, env)) throw Failure("cannot start " + argv[0]);
}

void finish(Displays& d, proc::Process* p) {
    p->stop();
    d.awaitNoWindows({kWindowTitle, kFloorTitle});
}

std::string counted(const std::vector<size_t>& n) {
    std::string s;
    for (size_t r = 0; r < n.size(); ++r)
        s += " rank " + std::to_string(r) + ": " + std::to_string(n[r]);
    return s;
}

std::vector<std::string> job(const Displays& d, const std::string& program, int ranks,
                             bool displays) {
    std::vector<std::vector<std::string>> perRank;
    for (int r = 0; r < ranks; ++r) {
        perRank.push_back({program});
        if (displays)
            perRank.back().insert(perRank.back().end(),
                                  {"-display", d.name(static_cast<size_t>(r))});
    }
    return orrery::jobArgv(orrery::builtLauncher(), ranks, perRank);
}

void setTurning(Display* dpy, Window w) {
    xkit::button(dpy, w, 1, true);
    xkit::button(dpy, w, 1, false);
}

Run continuous(Displays& d, const std::vector<std::string>& argv, const char* title, size_t frames,
               size_t skip) {
    proc::Process p;
    start(d, &p, argv);
    const std::vector<Window> w = xkit::waitWindows(d[0], title, 1, kDeadline);
    if (w.empty()) throw Failure("no window from " + argv[0]);
    if (!xkit::waitQuiet(d[0], {d.serverPid(0), p.pid()}, kDeadline))
        throw Failure(argv[0] + " never went quiet");
    Lines out(&p);
    const size_t before = out.count();
    setTurning(d[0], w[0]);
    const size_t want = before + skip + frames;
    if (!proc::waitUntil([&] { return out.count() >= want; }, kDeadline))
        throw Failure("too few frames from " + argv[0]);
    finish(d, &p);
    const std::vector<double>& all = out.read().unlabelled.lines;
    Run run;
    run.frames.assign(all.begin() + static_cast<long>(before + skip),
                      all.begin() + static_cast<long>(want));
    run.err = p.err();
    return run;
}

Window singleUp(Displays& d, proc::Process* p) {
    start(d, p, {ORRERY_SINGLE});
    const std::vector<Window> w = xkit::waitWindows(d[0], kWindowTitle, 1, kDeadline);
    if (w.empty()) throw Failure("no window from orrery_single");
    return w[0];
}

}  // namespace bench
