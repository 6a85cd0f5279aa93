#include "cluster_job.h"

#include <X11/extensions/XRes.h>
#include <X11/extensions/Xcomposite.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "built.h"
#include "proc/process.h"
#include "proc/procfs.h"
#include "proc/tempdir.h"
#include "proc_drive.h"
#include "scene.h"
#include "support.h"

namespace orrery {

namespace {

// Every top-level window of the display gets a picture of its own, which
// the server keeps and still shows on the screen (automatic redirection),
// while `dpy` stays open: a covered window's picture is then its own.
bool keepOwnPictures(Display* dpy) {
    int event = 0, error = 0, major = 0, minor = 2;
    if (!XCompositeQueryExtension(dpy, &event, &error) ||
        !XCompositeQueryVersion(dpy, &major, &minor) || (major == 0 && minor < 2))
        return false;
    XCompositeRedirectSubwindows(dpy, DefaultRootWindow(dpy), CompositeRedirectAutomatic);
    XSync(dpy, False);
    return true;
}

// Why `chain` is not quiet: each of its processes that is not asleep in a
// system call, with the call it is in and where it waits, and each that
// woke within a second, with how often; one a line.
std::string notQuiet(const std::vector<pid_t>& chain) {
    std::vector<long> before;
    for (const pid_t pid : chain) before.push_back(proc::wakeUps(pid));
    std::ostringstream said;
    for (const pid_t pid : chain) {
        if (proc::isQuiet(pid)) continue;
        const proc::ProcInfo p = proc::readProc(pid);
        const std::string proc = "/proc/" + std::to_string(pid) + "/";
        std::string call, wchan;
        std::ifstream(proc + "syscall") >> call;
        std::ifstream wchanFile(proc + "wchan");
        std::getline(wchanFile, wchan);
        said << "\n  " << pid << " " << p.comm << " not asleep: state " << (p.state ? p.state : '?')
             << ", call " << (call.empty() ? "?" : call) << ", in "
             << (wchan.empty() ? "?" : wchan);
    }
    // A second's wake-ups, counted on a failure only (pumping the whole
    // while): a rate, not a wait for anything.
    proc::waitUntil([] { return false; }, 1.0);
    for (size_t i = 0; i < chain.size(); ++i) {
        const long woke = proc::wakeUps(chain[i]) - before[i];
        if (before[i] >= 0 && woke > 0)
            said << "\n  " << chain[i] << " " << proc::commandName(chain[i]) << " woke " << woke
                 << " times in a second";
    }
    return said.str();
}

// Every client of the display that the server knows a process of: its pid
// and name, for a server that someone keeps awake.
std::string clientsOf(Display* dpy) {
    XResClientIdSpec all{};
    all.client = 0;  // every client
    all.mask = XRES_CLIENT_ID_PID_MASK;
    long n = 0;
    XResClientIdValue* ids = nullptr;
    std::ostringstream said;
    if (XResQueryClientIds(dpy, 1, &all, &n, &ids) == Success) {
        for (long i = 0; i < n; ++i) {
            const pid_t pid = XResGetClientPid(&ids[i]);
            if (pid > 0) said << " " << pid << " " << proc::commandName(pid) << ";";
        }
        XResClientIdsDestroy(n, ids);
    }
    return said.str();
}

}  // namespace

::testing::AssertionResult ClusterJob::open(int ranks, Displays displays,
                                            const std::vector<std::string>& env) {
    Job wanted;
    wanted.ranks = ranks;
    wanted.displays = displays;
    wanted.env = env;
    return open(wanted);
}

::testing::AssertionResult ClusterJob::open(const Job& wanted) {
    const bool ownDisplays = wanted.displays == Displays::OneEach;
    ownPictures_ = ownDisplays || wanted.ownPictures;
    launcher = wanted.launcher;
    output_ = RankOutput(launcher);
    ranks_.assign(static_cast<size_t>(wanted.ranks), Rank{});
    // 1. The displays, each a desktop of the kind asked for.
    if (auto r = startDisplays(wanted); !r) return r;
    // 2. The job, through its launcher.
    if (auto r = startJob(wanted); !r) return r;
    // 3. Each rank, by its window.
    if (auto r = findRanks(ownDisplays); !r) return r;
    for (const pid_t pid : pids()) members_.emplace_back(pid, proc::commandName(pid));
    for (const pid_t pid : forwarders()) members_.emplace_back(pid, proc::commandName(pid));
    // 4. The first redraws.
    return waitFirstRedraws(ownPictures_);
}

::testing::AssertionResult ClusterJob::startDisplays(const Job& wanted) {
    const size_t wantedServers = wanted.displays == Displays::OneEach ? ranks_.size() : 1;
    const bool lent = !servers.empty();
    if (lent && servers.size() != wantedServers)
        return ::testing::AssertionFailure() << "a lent desktop is one job's one display";
    servers.resize(wantedServers);
    for (Desktop& s : servers) {
        if (!lent && !s.start(wanted.desk)) return ::testing::AssertionFailure() << s.why();
        dpys.push_back(xkit::connect(s.name()));
        if (dpys.back() == nullptr)
            return ::testing::AssertionFailure() << "cannot open " << s.name();
    }
    // Kept while this connection lasts.
    if (wanted.displays == Displays::Shared && wanted.ownPictures && !keepOwnPictures(dpys.front()))
        return ::testing::AssertionFailure() << servers.front().name() << " has no Composite";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ClusterJob::startJob(const Job& wanted) {
    std::vector<std::vector<std::string>> perRank;
    for (int r = 0; r < wanted.ranks; ++r) {
        std::vector<std::string> words = wanted.wrap ? wanted.wrap(r) : std::vector<std::string>{};
        const std::vector<std::string> prefix = viewerPrefix(wanted.preload);
        words.insert(words.end(), prefix.begin(), prefix.end());
        words.push_back(built::kCluster);
        if (wanted.displays == Displays::OneEach)
            words.insert(words.end(), {"-display", servers[r].name()});
        perRank.push_back(words);
    }
    const std::vector<std::string> argv = jobArgv(*launcher, wanted.ranks, perRank);
    tmp_.emplace(proc::markedPrefix("orrery-job"));
    if (tmp_->path().empty()) return ::testing::AssertionFailure() << "no temporary folder";
    std::vector<std::string> e = {"DISPLAY=" + servers[0].name(), "TMPDIR=" + tmp_->path()};
    e.insert(e.end(), launcher->env.begin(), launcher->env.end());
    e.insert(e.end(), wanted.env.begin(), wanted.env.end());
    e.push_back(markNewJob());
    lineage_.emplace();
    if (!job.start(argv, e)) return ::testing::AssertionFailure() << "cannot start " << argv[0];
    lineage_->follow(job.pid());
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ClusterJob::findRanks(bool ownDisplays) {
    for (size_t d = 0; d < servers.size(); ++d) {
        const size_t want = ownDisplays ? 1 : ranks_.size();
        const std::vector<Window> w = xkit::waitWindows(dpys[d], kTitle, want, kDeadline);
        if (w.size() != want)
            return ::testing::AssertionFailure()
                   << "display " << servers[d].name() << " has " << w.size() << " windows, not "
                   << want << whyNotAll();
        for (const Window win : w) {
            const pid_t pid = xkit::windowPid(dpys[d], win);
            const int r = rankOf(pid);
            if (r < 0 || static_cast<size_t>(r) >= ranks_.size() || ranks_[r].win != 0)
                return ::testing::AssertionFailure()
                       << "window of pid " << pid << " has rank " << r;
            if (ownDisplays && static_cast<size_t>(r) != d)
                return ::testing::AssertionFailure() << "rank " << r << " opened on display " << d;
            ranks_[r].pid = pid;
            ranks_[r].win = win;
            ranks_[r].on = dpys[d];
        }
    }
    return ::testing::AssertionSuccess();
}

std::string ClusterJob::whyNotAll() {
    std::string seen;
    for (pid_t pid : proc::descendants(job.pid(), "orrery_cluster"))
        seen += " DISPLAY=" + proc::environOf(pid, "DISPLAY");
    return "; the ranks have" + seen +
           (job.exited() ? "; the launcher ended, status " + std::to_string(job.status())
                         : std::string("; the launcher runs")) +
           "; stderr: " + job.err() + "; stdout: " + job.out();
}

// Each window in view draws once it maps. Nothing here restacks them, so
// that the tests see the order the ranks made; on one display the windows
// beneath the top one may never draw, as freeglut skips a window that is
// covered whole, unless each keeps its own picture: there the one on top
// is waited for (rank 0's, unless the ranks are singletons that each think
// they are).
::testing::AssertionResult ClusterJob::waitFirstRedraws(bool everyRank) {
    if (!everyRank) {
        const bool drawn = proc::waitUntil(
            [this] {
                for (const size_t n : counts())
                    if (n >= 2) return true;
                return false;
            },
            kDeadline);
        if (!drawn) return ::testing::AssertionFailure() << "no rank printed: " << job.out();
        return ::testing::AssertionSuccess();
    }
    for (size_t r = 0; r < ranks_.size(); ++r) {
        const bool drawn = proc::waitUntil([this, r] { return counts()[r] >= 2; }, kDeadline);
        if (!drawn)
            return ::testing::AssertionFailure() << "rank " << r << " never printed: " << job.out();
    }
    return ::testing::AssertionSuccess();
}

std::vector<pid_t> ClusterJob::pids() const {
    std::vector<pid_t> all;
    for (const Rank& r : ranks_) all.push_back(r.pid);
    return all;
}

std::vector<Window> ClusterJob::windows() const {
    std::vector<Window> all;
    for (const Rank& r : ranks_) all.push_back(r.win);
    return all;
}

std::vector<size_t> ClusterJob::countsAtSettle() const {
    std::vector<size_t> all;
    for (const Rank& r : ranks_) all.push_back(r.linesAtSettle);
    return all;
}

void ClusterJob::lendDesktop(Desktop&& desk) {
    servers.clear();
    servers.push_back(std::move(desk));
}

Desktop ClusterJob::returnDesktop() {
    endJob();
    Desktop desk = std::move(servers.at(0));
    servers.clear();
    return desk;
}

void ClusterJob::close() {
    endJob();
    for (Desktop& s : servers) s.stop();
}

void ClusterJob::endJob() {
    job.stop();
    // What the launcher's end left running is ended too, before its X
    // servers go: a helper left behind retries its launcher's port, and
    // could join the next job that happens to get that port. A pid whose
    // command name changed has been reused, and is left alone.
    std::vector<pid_t> left;
    for (const auto& [pid, comm] : members_)
        if (proc::alive(pid) && proc::commandName(pid) == comm) {
            kill(pid, SIGKILL);
            left.push_back(pid);
        }
    members_.clear();
    if (lineage_)
        for (const proc::ProcInfo& p : lineage_->look()) {
            kill(p.pid, SIGKILL);
            left.push_back(p.pid);
        }
    if (!left.empty()) xkit::waitGone(left, kDeadline);
    lineage_.reset();
    tmp_.reset();
    for (Display* d : dpys) XCloseDisplay(d);
    dpys.clear();
    for (Rank& r : ranks_) r.on = nullptr;
}

void ClusterJob::closeRank(size_t rank, xkit::Close how) {
    Rank& r = ranks_.at(rank);
    r.closed = true;
    xkit::closeWindow(r.on, r.win, how);
}

std::vector<size_t> ClusterJob::counts() {
    proc::pump(0);
    output_.read(job.out());
    return output_.counts(ranks_.size());
}

const std::vector<std::vector<double>>& ClusterJob::rankLines() {
    proc::pump(0);
    output_.read(job.out());
    return output_.byRank();
}

std::string ClusterJob::cutLines() {
    rankLines();
    return output_.cut();
}

std::vector<pid_t> ClusterJob::forwarders() const {
    std::vector<pid_t> found;
    for (const Rank& rank : ranks_) {
        for (pid_t up = proc::parentOf(rank.pid), hops = 0; up > 1 && up != job.pid() && hops < 16;
             up = proc::parentOf(up), ++hops) {
            const std::string comm = proc::commandName(up);
            for (const std::string& f : launcher->forwarders)
                if (comm == f && std::find(found.begin(), found.end(), up) == found.end())
                    found.push_back(up);
        }
    }
    return found;
}

::testing::AssertionResult ClusterJob::settle() {
    std::vector<pid_t> chain;
    for (const Desktop& s : servers)
        for (const pid_t pid : s.chain()) chain.push_back(pid);
    for (const Rank& r : ranks_)
        if (!r.closed) chain.push_back(r.pid);
    for (pid_t p : forwarders()) chain.push_back(p);
    chain.push_back(job.pid());
    for (Display* d : dpys) XSync(d, False);
    if (!xkit::waitQuiet(nullptr, chain, kDeadline)) {
        std::string clients;
        for (size_t i = 0; i < dpys.size(); ++i)
            clients += "\n  clients of " + servers[i].name() + ":" + clientsOf(dpys[i]);
        return ::testing::AssertionFailure()
               << "the job never went quiet:" << notQuiet(chain) << clients;
    }
    const std::vector<size_t> n = counts();
    for (size_t r = 0; r < ranks_.size(); ++r) ranks_[r].linesAtSettle = n[r];
    return ::testing::AssertionSuccess();
}

void ClusterJob::expectOnlyRankZeroDraws() {
    ASSERT_TRUE(ownPictures_) << "on one display, a covered window shows the one above it";
    ASSERT_TRUE(settle());
    for (size_t r = 0; r < ranks_.size(); ++r)
        EXPECT_EQ(showsScene(xkit::grab(ranks_[r].on, ranks_[r].win)), r == 0) << "rank " << r;
}

void ClusterJob::expectCleanEnd() {
    ASSERT_TRUE(job.wait(kDeadline));
    EXPECT_TRUE(WIFEXITED(job.status()) && WEXITSTATUS(job.status()) == 0) << job.status() << "\n"
                                                                           << job.err();
    for (const std::string& bad : launcher->badEnds) {
        EXPECT_EQ(job.out().find(bad), std::string::npos) << job.out();
        EXPECT_EQ(job.err().find(bad), std::string::npos) << job.err();
    }
    EXPECT_EQ(cutLines(), "");
    EXPECT_TRUE(job.out().empty() || job.out().back() == '\n');
}

std::string markNewJob() {
    const std::string name = "ORRERY_TEST_JOB";
    // A pid and its start time: a test process that has ended and whose
    // number is taken again is not mistaken for the new one.
    const auto mark = [](const proc::ProcInfo& p) {
        return std::to_string(p.pid) + "." + std::to_string(p.startTicks);
    };
    const std::string mine = mark(proc::readProc(getpid()));
    std::vector<pid_t> stale;
    for (const proc::ProcInfo& p : proc::allProcs()) {
        const std::string owner = proc::environOf(p.pid, name);
        if (owner.empty() || owner == mine) continue;
        const proc::ProcInfo o = proc::readProc(std::atoi(owner.c_str()));
        if (mark(o) != owner) stale.push_back(p.pid);
    }
    for (const pid_t pid : stale) kill(pid, SIGKILL);
    if (!stale.empty()) xkit::waitGone(stale, kDeadline);
    return name + "=" + mine;
}

}  // namespace orrery
