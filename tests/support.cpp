/*
 * Runs the viewers on X servers of their own and judges what they print and draw. openSession
 * handles a single viewer and openCluster an MPI job; both start the servers first, then the
 * program, then wait for its windows and timing lines. Output gathers in outText, where countLines
 * and counts read on from a saved offset, while rankLines parses the whole text anew. The two
 * settle functions wait for quiet and then store the line counts, so a session or cluster must be
 * open before they are called. The geometry functions compute where the spheres should appear, and
 * the colour tests classify grabbed pixels.
 */
#include "support.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace orrery {

// The tests' own copy of the title, on purpose: an independent statement of
// what the window must be called, not the definition the programs or the
// harness use.
const char kTitle[] = "KORVELAN Tesh4 - MPI with OpenGL Processing";

// Unset, empty and exactly "0" mean off; any other value turns strict mode on, even "no" or "00".
bool strictRun() {
    const char* v = std::getenv("ORRERY_STRICT");
    return v != nullptr && *v != '\0' && std::string(v) != "0";
}

bool parseTimingLine(const std::string& line, double* seconds) {
    // The minus sign is let through so that wellFormedOutput can report a negative time as such,
    // not as a malformed line. Exactly six decimals are required: "Time Taken: 0.5" is refused.
    static const std::regex re("^Time Taken: (-?[0-9]+\\.[0-9]{6})$");
    std::smatch m;
    if (!std::regex_match(line, m, re)) return false;
    *seconds = std::strtod(m[1].str().c_str(), nullptr);
    return true;
}

::testing::AssertionResult wellFormedOutput(const std::string& text, size_t* count) {
    // Without any newline rfind gives npos, and npos + 1 wraps to 0, so the message then quotes
    // the whole text.
    if (!text.empty() && text.back() != '\n')
        return ::testing::AssertionFailure()
               << "output ends inside a line: \"" << text.substr(text.rfind('\n') + 1) << "\"";
    const std::vector<std::string> all = xkit::lines(text);
    for (size_t i = 0; i < all.size(); ++i) {
        double v = 0;
        if (!parseTimingLine(all[i], &v))
            return ::testing::AssertionFailure()
                   << "line " << i + 1 << " is not a timing line: \"" << all[i] << "\"";
        if (v < 0) return ::testing::AssertionFailure() << "negative time on line " << i + 1;
    }
    // Written on success only; after a failure the caller's variable keeps its old value.
    if (count != nullptr) *count = all.size();
    return ::testing::AssertionSuccess();
}

// Needs z < 0, a point in front of the eye. For (0, -0.25, -8) in a 900x600 window, ndcX is 0 and
// ndcY is 2 * -0.25 / 8 = -0.0625, which gives the pixel (450, 318.75): below the middle, because
// window rows count downwards and y is flipped.
Point project(double x, double y, double z, int width, int height) {
    const double a = static_cast<double>(width) / height;
    const double near = 2.0;
    const double ndcX = near * x / (-z) / a;
    const double ndcY = near * y / (-z);
    return Point{(ndcX + 1) / 2 * width, (1 - ndcY) / 2 * height};
}

// A level circle of radius 2 around (0, -0.25, -6). Angle 0 is the farthest point, z = -8; 90
// degrees gives x = -2, z = -6; 180 is the nearest, z = -4.
void orbitCentre(int degrees, double* x, double* y, double* z) {
    const double t = degrees * M_PI / 180.0;
    *x = -2 * std::sin(t);
    *y = -0.25;
    *z = -6 - 2 * std::cos(t);
}

double centralRadiusPx(int height) {
    // A sphere of radius 0.5 at distance 6: the tangent of its half-angle is
    // r / sqrt(d^2 - r^2), scaled by the near distance over the half-height 1.
    const double ndc = 2.0 * 0.5 / std::sqrt(36.0 - 0.25);
    // Half the height is one unit here, so at height 600 the radius is 0.1672 * 300, about 50.2
    // pixels.
    return ndc * height / 2;
}

int sphereSpanPx(double x, double y, double z, double r, Point at, bool across, int width,
                 int height) {
    const double a = static_cast<double>(width) / height;
    const int n = across ? width : height;
    int seen = 0;
    for (int i = 0; i < n; ++i) {
        // Pixel i covers i to i + 1, so its centre lies at i + 0.5; the other coordinate stays
        // fixed at `at`.
        const double px = across ? i + 0.5 : at.x, py = across ? at.y : i + 0.5;
        // The ray's point on the near plane (z = -2), where the frustum
        // spans -a..a across and -1..1 down.
        const double dx = (2 * px / width - 1) * a, dy = 1 - 2 * py / height, dz = -2;
        // t marks the point on the ray nearest to the sphere's centre: the projection of the
        // centre onto the ray's direction. The ray meets the sphere when that point is within r of
        // the centre, which saves solving for the intersections.
        const double t = (dx * x + dy * y + dz * z) / (dx * dx + dy * dy + dz * dz);
        const double ex = t * dx - x, ey = t * dy - y, ez = t * dz - z;
        // A t of 0 or less would mean a centre that is not ahead of the eye. A ray that just
        // touches the sphere counts as seeing it.
        if (t > 0 && ex * ex + ey * ey + ez * ez <= r * r) ++seen;
    }
    return seen;
}

Point orbitPixel(int degrees, int width, int height) {
    double x, y, z;
    orbitCentre(degrees, &x, &y, &z);
    return project(x, y, z, width, height);
}

bool showsScene(const xkit::Image& img) {
    for (const xkit::Rgb& c : img.px)
        if (isRed(c) || isBlue(c)) return true;
    return false;
}

// One line of the job's output: 1 and its rank and seconds for a whole
// labelled timing line, -1 for a labelled line that is not one, 0 for a
// line without a rank label.
int parseRankLine(const Launcher& l, const std::string& line, size_t* rank, double* seconds) {
    std::string rest;
    // Rank and text are split off first, so a line with a rank but a broken timing part is told
    // apart from a line without a label.
    if (!l.split(line, rank, &rest)) return 0;
    return parseTimingLine(rest, seconds) ? 1 : -1;
}

std::vector<std::vector<double>> rankLines(const Cluster& c, size_t* bad) {
    return rankLines(*c.launcher, c.job.outText, bad);
}

// The result reaches only up to the highest rank with a good line, so it can be shorter than the
// number of ranks: a single line from rank 2 gives three entries, the first two empty. Check the
// size before indexing.
std::vector<std::vector<double>> rankLines(const Launcher& launcher, const std::string& text,
                                           size_t* bad) {
    std::vector<std::vector<double>> byRank;
    size_t wrong = 0;
    for (const std::string& l : xkit::lines(withoutNotices(launcher, text))) {
        size_t rank = 0;
        double v = 0;
        const int kind = parseRankLine(launcher, l, &rank, &v);
        if (kind < 0) ++wrong;
        // Malformed labelled lines have been counted by now but are not stored; unlabelled ones
        // are neither counted nor stored.
        if (kind <= 0) continue;
        if (byRank.size() <= rank) byRank.resize(rank + 1);
        byRank[rank].push_back(v);
    }
    if (bad != nullptr) *bad = wrong;
    return byRank;
}

// Each colour must exceed twice both others, so no pixel is both red and blue, and a grey one is
// neither: (100, 49, 0) is red, (100, 50, 0) is not.
bool isRed(const xkit::Rgb& c) { return c.r > 90 && c.r > 2 * c.g && c.r > 2 * c.b; }
bool isBlue(const xkit::Rgb& c) { return c.b > 40 && c.b > 2 * c.r && c.b > 2 * c.g; }
bool isLit(const xkit::Rgb& c) { return !isBlack(c); }
bool isBlack(const xkit::Rgb& c) { return c.r == 0 && c.g == 0 && c.b == 0; }

// Hands each complete line of `text` after `*scanned` to `take`, once.
template <typename Take>
void scanNewLines(const std::string& text, size_t* scanned, Take take) {
    // A last line without its newline stays unread until the rest arrives. With "ab\ncd" and an
    // offset of 0, "ab" is handed over, the offset becomes 3, and "cd" waits.
    for (size_t nl = text.find('\n', *scanned); nl != std::string::npos;
         nl = text.find('\n', *scanned)) {
        take(text.substr(*scanned, nl - *scanned));
        *scanned = nl + 1;
    }
}

// Adds what is new to a running total, so the polling in waitLines does not parse old output
// again. Lines that are not timing lines are passed over for good. s->lines is left alone; settle
// sets it.
size_t countLines(Session* s) {
    xkit::pump({&s->proc}, 0);
    scanNewLines(s->proc.outText, &s->scanned, [s](const std::string& l) {
        double v = 0;
        if (parseTimingLine(l, &v)) ++s->timing;
    });
    return s->timing;
}

::testing::AssertionResult settle(Session* s) {
    // The server first: once it sleeps, it has written out every event.
    if (!xkit::waitQuiet(s->dpy, {s->x.proc.pid, s->proc.pid}, {&s->proc}, kDeadline))
        return ::testing::AssertionFailure() << "the program never went quiet";
    s->lines = countLines(s);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult waitLines(Session* s, size_t n) {
    if (!xkit::waitUntil(
            {&s->proc}, [&] { return countLines(s) >= n; }, kDeadline))
        return ::testing::AssertionFailure()
               << "waited for " << n << " timing lines, saw " << countLines(s);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult typeAndCount(Session* s, char key, size_t expected) {
    // The baseline is the last settle, so lines printed between that and the key press are charged
    // to the key.
    const size_t before = s->lines;
    if (!xkit::typeChar(s->dpy, s->win, key))
        return ::testing::AssertionFailure() << "no key types '" << key << "'";
    // Waiting for the expected lines first keeps a quiet moment before the redraw from passing for
    // the end; the settle below then catches surplus ones. From 3 lines with 1 expected, it waits
    // for 4, and a fifth makes the test fail. With none expected, settling alone has to do.
    if (expected > 0) {
        auto r = waitLines(s, before + expected);
        if (!r) return r << " after key '" << key << "'";
    }
    auto r = settle(s);
    if (!r) return r;
    if (s->lines != before + expected)
        return ::testing::AssertionFailure()
               << "key '" << key << "' brought " << s->lines - before << " lines, not " << expected;
    return ::testing::AssertionSuccess();
}

// Words that start a viewer. The sanitizer run keeps Mesa's driver loaded
// until exit through a preload, so that LeakSanitizer can name it in its
// reports (unloaded, it would be an unknown module that no suppression
// matches); `env` passes the preload to the viewer alone, not to the
// launcher or the X server.
std::vector<std::string> viewerPrefix() {
    const char* preload = std::getenv("ORRERY_TEST_PRELOAD");
    // An empty list leaves the program itself as the first word of the command.
    if (preload == nullptr || *preload == '\0') return {};
    return {"/usr/bin/env", std::string("LD_PRELOAD=") + preload};
}

::testing::AssertionResult openSession(Session* s, const std::vector<std::string>& program,
                                       const std::vector<std::string>& env) {
    std::vector<std::string> argv = viewerPrefix();
    argv.insert(argv.end(), program.begin(), program.end());
    // The offset and totals describe the output of one program, so a new one starts from zero.
    s->lines = s->scanned = s->timing = 0;
    if (!xkit::startServer(&s->x)) return ::testing::AssertionFailure() << "Xvfb did not start";
    s->dpy = xkit::connect(s->x.name);
    if (s->dpy == nullptr) return ::testing::AssertionFailure() << "cannot open " << s->x.name;
    std::vector<std::string> e = {"DISPLAY=" + s->x.name};
    e.insert(e.end(), env.begin(), env.end());
    if (!xkit::spawn(&s->proc, argv, e))
        return ::testing::AssertionFailure() << "cannot start " << argv[0];
    const std::vector<Window> w = xkit::waitWindows(s->dpy, kTitle, 1, {&s->proc}, kDeadline);
    if (w.empty())
        return ::testing::AssertionFailure() << "no window appeared; stderr: " << s->proc.errText;
    s->win = w.front();
    // The program may be idle before its first redraw, so one line must have arrived before quiet
    // means anything.
    auto r = waitLines(s, 1);
    if (!r) return r;
    return settle(s);
}

Frozen freeze(Session* s) {
    xkit::signalProc(s->proc, SIGSTOP);
    // The signal takes effect at some later moment; reading the count and the picture has to wait
    // until the process is really stopped.
    xkit::waitUntil(
        {&s->proc}, [s] { return xkit::stopped(s->proc.pid); }, kDeadline);
    XSync(s->dpy, False);
    // Members in braces are evaluated from left to right, so the lines are counted before the
    // picture is taken.
    return Frozen{countLines(s), xkit::grab(s->dpy, s->win)};
}

void thaw(Session* s) { xkit::signalProc(s->proc, SIGCONT); }

::testing::AssertionResult heldAtZero(Session* s, const xkit::Image& first) {
    // Counts on from the present total, not from s->lines, which may be long out of date while
    // redraws go on.
    auto r = waitLines(s, countLines(s) + 100);
    if (!r) return r;
    const Frozen f = freeze(s);
    // Resumed before the comparison, so that a failure does not leave the program stopped.
    thaw(s);
    if (f.img.px != first.px)
        return ::testing::AssertionFailure() << "held at 0, the picture is not the first frame";
    return ::testing::AssertionSuccess();
}

// Which variable holds the rank depends on the launcher; a missing or empty one gives -1, which
// openCluster rejects.
int rankOf(const Launcher& l, pid_t pid) {
    const std::string rank = xkit::environOf(pid, l.rankVar);
    return rank.empty() ? -1 : std::atoi(rank.c_str());
}

::testing::AssertionResult openCluster(Cluster* c, int ranks, bool ownDisplays,
                                       const std::vector<std::string>& env) {
    // The launcher and the wrap function keep the defaults of Job.
    Job job;
    job.ranks = ranks;
    job.ownDisplays = ownDisplays;
    job.env = env;
    return openCluster(c, job);
}

namespace {

// The start time of a process, in clock ticks since boot, or "".
std::string startTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in field 2 stands in parentheses and may itself contain spaces or ')', so
    // fields can be counted only after the last ')'. What follows begins with field 3, hence the
    // loop's start. A process that has gone gives an empty text and so "".
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 22) return field;
    }
    return "";
}

}  // namespace

std::string markNewJob() {
    const std::string name = "ORRERY_TEST_JOB=";
    // A pid alone can be reused after its process ends; together with the start time it identifies
    // one process.
    const std::string mine = std::to_string(getpid()) + "." + startTime(getpid());
    DIR* proc = opendir("/proc");
    std::vector<pid_t> stale;
    while (proc != nullptr) {
        const dirent* e = readdir(proc);
        if (e == nullptr) break;
        // Entries of /proc that are not processes have names without a leading number; atoi makes
        // them 0 and they are skipped.
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        // The entries are separated by NUL bytes. An environment that cannot be read yields none,
        // and the process is left alone.
        std::ifstream env(std::string("/proc/") + e->d_name + "/environ", std::ios::binary);
        for (std::string var; std::getline(env, var, '\0');) {
            if (var.compare(0, name.size(), name) != 0) continue;
            const std::string owner = var.substr(name.size());
            const size_t dot = owner.find('.');
            const pid_t ownerPid = std::atoi(owner.substr(0, dot).c_str());
            // Spares this process's own jobs and those of a test process still running. For the
            // mark "500.1000", the job stays while pid 500 has start time 1000, and is stale when
            // 500 is gone or has another start time. A mark without a dot is stale too, and is
            // decided before dot + 1 is used.
            if (owner != mine && (dot == std::string::npos || ownerPid <= 0 ||
                                  startTime(ownerPid) != owner.substr(dot + 1)))
                stale.push_back(pid);
            break;
        }
    }
    if (proc != nullptr) closedir(proc);
    for (const pid_t pid : stale) kill(pid, SIGKILL);
    // The kill only starts their end; the new job must not begin while one may still hold or retry
    // a port.
    if (!stale.empty()) xkit::waitGone(stale, {}, kDeadline);
    return name + mine;
}

::testing::AssertionResult openCluster(Cluster* c, const Job& job) {
    const int ranks = job.ranks;
    const bool ownDisplays = job.ownDisplays;
    c->launcher = job.launcher;
    c->scanned = 0;
    c->perRank.clear();
    c->closed.assign(static_cast<size_t>(ranks), false);
    // With displays of their own, server r belongs to rank r; otherwise server 0 serves them all.
    const int servers = ownDisplays ? ranks : 1;
    c->servers.resize(static_cast<size_t>(servers));
    for (xkit::Server& s : c->servers) {
        if (!xkit::startServer(&s)) return ::testing::AssertionFailure() << "Xvfb did not start";
        c->dpys.push_back(xkit::connect(s.name));
        if (c->dpys.back() == nullptr)
            return ::testing::AssertionFailure() << "cannot open " << s.name;
    }
    std::vector<std::vector<std::string>> perRank;
    for (int r = 0; r < ranks; ++r) {
        // The order matters: wrapper words, then the preload prefix, then the program. A tracer
        // thus starts `env`, and the preload reaches the viewer but not the tracer.
        std::vector<std::string> words = job.wrap ? job.wrap(r) : std::vector<std::string>{};
        const std::vector<std::string> prefix = viewerPrefix();
        words.insert(words.end(), prefix.begin(), prefix.end());
        words.push_back(ORRERY_CLUSTER);
        if (ownDisplays) words.insert(words.end(), {"-display", c->servers[r].name});
        perRank.push_back(words);
    }
    const std::vector<std::string> argv = jobArgv(*c->launcher, ranks, perRank);
    // Every rank inherits the first server's display here; with displays of their own, the
    // -display argument names the right one for each.
    std::vector<std::string> e = {"DISPLAY=" + c->servers[0].name};
    e.insert(e.end(), c->launcher->env.begin(), c->launcher->env.end());
    e.insert(e.end(), job.env.begin(), job.env.end());
    e.push_back(markNewJob());
    if (!xkit::spawn(&c->job, argv, e))
        return ::testing::AssertionFailure() << "cannot start " << argv[0];

    c->pids.assign(static_cast<size_t>(ranks), -1);
    // A window of 0 means that the rank has not been found yet; the check for duplicates below
    // relies on it.
    c->wins.assign(static_cast<size_t>(ranks), 0);
    c->on.assign(static_cast<size_t>(ranks), nullptr);
    for (int d = 0; d < servers; ++d) {
        const size_t want = ownDisplays ? 1 : static_cast<size_t>(ranks);
        const std::vector<Window> w =
            xkit::waitWindows(c->dpys[d], kTitle, want, {&c->job}, kDeadline);
        if (w.size() != want) {
            std::string seen;
            for (pid_t pid : xkit::descendants(c->job.pid, "orrery_cluster"))
                seen += " DISPLAY=" + xkit::environOf(pid, "DISPLAY");
            return ::testing::AssertionFailure()
                   << "display " << c->servers[d].name << " has " << w.size() << " windows, not "
                   << want << "; the ranks have" << seen
                   << (c->job.exited
                           ? "; the launcher ended, status " + std::to_string(c->job.status)
                           : std::string("; the launcher runs"))
                   << "; stderr: " << c->job.errText << "; stdout: " << c->job.outText;
        }
        for (const Window win : w) {
            const pid_t pid = xkit::windowPid(c->dpys[d], win);
            const int rank = rankOf(*c->launcher, pid);
            // The range is tested before the index is used: with 3 ranks, rank 3 stops here. A
            // window already recorded means that two windows claim the same rank.
            if (rank < 0 || rank >= ranks || c->wins[rank] != 0)
                return ::testing::AssertionFailure()
                       << "window of pid " << pid << " has rank " << rank;
            // Shows that each rank's own -display argument reached that rank and no other.
            if (ownDisplays && rank != d)
                return ::testing::AssertionFailure()
                       << "rank " << rank << " opened on display " << d;
            c->pids[rank] = pid;
            c->wins[rank] = win;
            c->on[rank] = c->dpys[d];
        }
    }
    // Needs c->pids filled in, as forwarders climbs from them. The names are taken now so that
    // closeCluster can later recognise a reused pid.
    for (const pid_t pid : c->pids) c->members.emplace_back(pid, xkit::commandName(pid));
    for (const pid_t pid : forwarders(*c)) c->members.emplace_back(pid, xkit::commandName(pid));
    // On one display the windows lie on top of each other, and one mapped
    // under the others gets no expose and so no first redraw: raise each in
    // turn, as a user would click it to the front.
    for (int r = 0; r < ranks; ++r) {
        if (!ownDisplays) XRaiseWindow(c->on[r], c->wins[r]);
        XSync(c->on[r], False);
        const bool drawn = xkit::waitUntil(
            {&c->job},
            [c, r] {
                // Parses the whole output again and leaves the offset of counts untouched. The
                // entry for rank r may not exist yet, so the size is tested first.
                const auto lines = rankLines(*c);
                return lines.size() > static_cast<size_t>(r) && lines[r].size() >= 2;
            },
            kDeadline);
        if (!drawn)
            return ::testing::AssertionFailure()
                   << "rank " << r << " never printed: " << c->job.outText;
    }
    return ::testing::AssertionSuccess();
}

void closeCluster(Cluster* c) {
    xkit::stopProc(&c->job);
    // What the launcher's end left running is ended too, before its X
    // servers go: a helper left behind retries its launcher's port, and
    // could join the next job that happens to get that port. A pid whose
    // command name changed has been reused, and is left alone.
    std::vector<pid_t> left;
    for (const auto& [pid, comm] : c->members)
        if (xkit::alive(pid) && xkit::commandName(pid) == comm) {
            kill(pid, SIGKILL);
            left.push_back(pid);
        }
    // With the members, displays and servers dealt with, a second call, such as the destructor's,
    // finds no member to kill and no display to close twice.
    c->members.clear();
    if (!left.empty()) xkit::waitGone(left, {}, kDeadline);
    // Connections are closed before their servers stop, since Xlib by default ends the whole
    // process when a connection breaks. The pointers in c->on are the same displays and are merely
    // dropped.
    for (Display* d : c->dpys) XCloseDisplay(d);
    c->dpys.clear();
    c->on.clear();
    for (xkit::Server& s : c->servers) xkit::stopServer(&s);
}

Cluster::~Cluster() { closeCluster(this); }

void closeRank(Cluster* c, size_t rank) {
    // The flag makes settle leave this rank out; its entries in pids and wins stay, so indexing by
    // rank still holds.
    c->closed[rank] = true;
    xkit::closeWindow(c->on[rank], c->wins[rank]);
}

std::vector<size_t> counts(Cluster* c) {
    xkit::pump({&c->job}, 0);
    // Ranks that have printed nothing get a 0, so the result has one entry per rank, unlike that
    // of rankLines.
    c->perRank.resize(c->pids.size(), 0);
    // Line by line as the output grows; a line the launcher split with a
    // note of its own (only when it is signalled) is not counted here.
    scanNewLines(c->job.outText, &c->scanned, [c](const std::string& l) {
        size_t rank = 0;
        double v = 0;
        if (parseRankLine(*c->launcher, l, &rank, &v) > 0 && rank < c->perRank.size())
            ++c->perRank[rank];
    });
    return c->perRank;
}

// The processes between the ranks and the launcher that forward their
// output, found upwards from the ranks: under Slurm they are not below the
// launcher at all.
std::vector<pid_t> forwarders(const Cluster& c) {
    std::vector<pid_t> found;
    for (const pid_t rank : c.pids) {
        // Climbs from parent to parent until init, the launcher or 16 steps, whichever comes
        // first. Reaching init is the normal end when the ranks are not below the launcher.
        for (pid_t up = xkit::parentOf(rank), hops = 0; up > 1 && up != c.job.pid && hops < 16;
             up = xkit::parentOf(up), ++hops) {
            const std::string comm = xkit::commandName(up);
            // Parents with other names are passed over without ending the climb, and a forwarder
            // shared by several ranks is listed once.
            for (const std::string& f : c.launcher->forwarders)
                if (comm == f && std::find(found.begin(), found.end(), up) == found.end())
                    found.push_back(up);
        }
    }
    return found;
}

::testing::AssertionResult settle(Cluster* c) {
    std::vector<pid_t> chain;
    // The chain follows the way work travels: an X event leads a rank to draw and print, a
    // forwarder passes the line on, and the launcher writes it out.
    for (const xkit::Server& s : c->servers) chain.push_back(s.proc.pid);
    for (size_t r = 0; r < c->pids.size(); ++r)
        if (!c->closed[r]) chain.push_back(c->pids[r]);
    for (pid_t p : forwarders(*c)) chain.push_back(p);
    chain.push_back(c->job.pid);
    // Xlib buffers requests such as a raise; they must reach the servers first, or everything
    // could look quiet before the work has begun.
    for (Display* d : c->dpys) XSync(d, False);
    if (!xkit::waitQuiet(nullptr, chain, {&c->job}, kDeadline))
        return ::testing::AssertionFailure() << "the job never went quiet";
    c->seen = counts(c);
    return ::testing::AssertionSuccess();
}

void expectOnlyRankZeroDraws(Cluster* c) {
    std::vector<size_t> order;
    // For three ranks the order is 1, 0, 2, 0: rank 0 comes back to the front after each other
    // window has covered it, so its redraw is tested every time.
    for (size_t r = 1; r < c->pids.size(); ++r) order.insert(order.end(), {r, 0});
    for (const size_t r : order) {
        XRaiseWindow(c->on[r], c->wins[r]);
        // A failed ASSERT returns from this function only; the calling test goes on unless it
        // checks for the failure itself.
        ASSERT_TRUE(settle(c));
        EXPECT_EQ(showsScene(xkit::grab(c->on[r], c->wins[r])), r == 0)
            << "rank " << r << " on top";
    }
}

void expectCleanEnd(Cluster* c) {
    // The status and the complete output can be judged only once the launcher has ended.
    ASSERT_TRUE(xkit::waitExit(&c->job, kDeadline));
    EXPECT_TRUE(WIFEXITED(c->job.status) && WEXITSTATUS(c->job.status) == 0) << c->job.status;
    EXPECT_EQ(c->job.outText.find("BAD TERMINATION"), std::string::npos) << c->job.outText;
    EXPECT_EQ(c->job.errText.find("BAD TERMINATION"), std::string::npos) << c->job.errText;
    size_t bad = 0;
    rankLines(*c, &bad);
    EXPECT_EQ(bad, 0u);
    // Empty output passes, but a last line cut short does not, even where its visible part looks
    // like a whole timing line.
    EXPECT_TRUE(c->job.outText.empty() || c->job.outText.back() == '\n');
}

void closeSession(Session* s) {
    // The program goes first, then this side's connection, then the server that both use. The null
    // display makes a second call skip the closing of the connection.
    xkit::stopProc(&s->proc);
    if (s->dpy != nullptr) XCloseDisplay(s->dpy);
    s->dpy = nullptr;
    xkit::stopServer(&s->x);
}

Session::~Session() { closeSession(this); }

}  // namespace orrery
