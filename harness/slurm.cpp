#include "slurm.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "built.h"
#include "lineage.h"
#include "proc/process.h"
#include "proc/procfs.h"
#include "proc_drive.h"
#include "support.h"

namespace orrery {

namespace {

// TCP ports that are free right now on the loopback, all different: each
// socket stays bound until all are found, so that the kernel cannot hand
// out one port twice.
std::vector<int> freePorts(size_t n) {
    std::vector<int> fds, ports;
    for (size_t i = 0; i < n; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) break;
        fds.push_back(fd);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            break;
        ports.push_back(ntohs(a.sin_port));
    }
    for (const int fd : fds) close(fd);
    if (ports.size() != n) ports.clear();
    return ports;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string hostName() {
    char h[256] = {};
    gethostname(h, sizeof h - 1);
    return h;
}

const char* const kNodes[] = {"n1", "n2"};

// The major version of the Slurm installed ("slurm-wlm 24.11.5": 24), or 0.
int slurmMajor() {
    const xkit::Finished f = xkit::runToEnd({"/usr/sbin/slurmd", "-V"}, {}, kDeadline);
    const size_t at = f.out.find_first_of("0123456789");
    return at == std::string::npos ? 0 : std::atoi(f.out.c_str() + at);
}

// The last `n` lines of a file, indented, or "" when it has none.
std::string tail(const std::string& path, size_t n) {
    std::ifstream in(path);
    std::vector<std::string> kept;
    for (std::string line; std::getline(in, line);) {
        kept.push_back(line);
        if (kept.size() > n) kept.erase(kept.begin());
    }
    std::string out;
    for (const std::string& line : kept) out += "\n    " + line;
    return out;
}

// Processes of this Slurm that outlived it: every process but this one
// that holds a file in its folder open (slurmstepd keeps its node's log
// open) or names its configuration in its environment (the ranks, which
// srun gave SLURM_CONF).
std::vector<pid_t> leftBehind(const std::string& dir) {
    std::vector<pid_t> found;
    const std::string conf = dir + "/slurm.conf";
    for (const proc::ProcInfo& p : proc::allProcs()) {
        if (p.pid == getpid()) continue;
        const std::string base = "/proc/" + std::to_string(p.pid);
        bool ours = proc::environOf(p.pid, "SLURM_CONF") == conf;
        if (DIR* fds = ours ? nullptr : opendir((base + "/fd").c_str())) {
            while (const dirent* f = readdir(fds)) {
                char target[4096];
                const std::string link = base + "/fd/" + f->d_name;
                const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
                if (n <= 0) continue;
                target[n] = '\0';
                if (std::string(target).rfind(dir + "/", 0) == 0) {
                    ours = true;
                    break;
                }
            }
            closedir(fds);
        }
        if (ours) found.push_back(p.pid);
    }
    return found;
}

}  // namespace

SlurmCluster::SlurmCluster() {
    // The daemons' children (slurmstepd, which leaves slurmd's tree) stay
    // below this process, where jobProcesses looks.
    keepDescendants();
    why_ = start();
    if (!why_.empty()) {
        slurmd_.clear();
        slurmctld_ = proc::Process{};
        munged_ = proc::Process{};
    }
}

SlurmCluster::~SlurmCluster() {
    // Jobs a failed test left behind: their steps live under slurmstepd,
    // not under the daemons, so they are cancelled while slurmctld still
    // runs, and waited for.
    if (up()) {
        std::string out;
        run({"/usr/bin/scancel", "--signal=KILL", "--full", "--user=root"}, &out);
        proc::waitUntil(
            [&] {
                return run({"/usr/bin/squeue", "-h"}, &out) && out.empty();
            },
            kDeadline);
    }
    // What the cancel did not reach, or every step when slurmctld is gone
    // (slurmstepd runs apart from the daemons): ended by process id.
    std::vector<pid_t> left = leftBehind(dir_);
    for (const proc::Process* daemon : {&munged_, &slurmctld_})
        left.erase(std::remove(left.begin(), left.end(), daemon->pid()), left.end());
    for (const proc::Process& d : slurmd_)
        left.erase(std::remove(left.begin(), left.end(), d.pid()), left.end());
    for (const pid_t pid : left) kill(pid, SIGKILL);
    xkit::waitGone(left, kDeadline);
    // The daemons end with their handles, and their folder after them.
}

bool SlurmCluster::run(const std::vector<std::string>& argv, std::string* out) const {
    const xkit::Finished f = xkit::runToEnd(argv, env(), kDeadline);
    *out = f.out;
    return f.exitCode() == 0;
}

std::vector<pid_t> SlurmCluster::jobProcesses(const std::string& comm) const {
    std::vector<pid_t> found;
    const std::string conf = dir_ + "/slurm.conf";
    for (const proc::ProcInfo& p : proc::treeOf(getpid()))
        if (p.alive() && p.pid != getpid() && (comm.empty() || p.comm == comm) &&
            proc::environOf(p.pid, "SLURM_CONF") == conf)
            found.push_back(p.pid);
    return found;
}

std::string SlurmCluster::logTails() const {
    std::string out = "the end of slurmctld.log:" + tail(dir_ + "/slurmctld.log", 8);
    for (const char* node : kNodes)
        out += "\nthe end of slurmd-" + std::string(node) +
               ".log:" + tail(dir_ + "/slurmd-" + node + ".log", 8);
    return out;
}

std::string SlurmCluster::start() {
    // 1. What it needs, installed and found.
    if (std::string why = missing(); !why.empty()) return why;
    if (dir_.empty()) return "cannot make a folder for Slurm";
    for (const char* sub :
         {"/state", "/spool", "/spool/n1", "/spool/n2", "/tmp", "/tmp/n1", "/tmp/n2"})
        mkdir((dir_ + sub).c_str(), 0700);
    // 2. munge, which Slurm's daemons and clients authenticate through.
    if (std::string why = startMunge(); !why.empty()) return why;
    // 3. The configuration, on ports free now.
    const std::vector<int> ports = freePorts(3);
    if (ports.empty()) return "no free ports";
    writeConfig(ports[0], {ports[1], ports[2]});
    // 4. The controller and the two nodes, up once both nodes are idle.
    return startDaemons();
}

std::string SlurmCluster::missing() const {
    if (geteuid() != 0) return "slurmd runs as root only, and this is not root";
    for (const char* prog : {"/usr/sbin/munged", "/usr/sbin/slurmctld", "/usr/sbin/slurmd"})
        if (!exists(prog)) return std::string("Slurm and munge are not installed: no ") + prog;
    // The clients, as configure found them ("" when it did not).
    for (const auto& [name, path] :
         {std::pair{"srun", built::kSrun}, std::pair{"salloc", built::kSalloc}})
        if (*path == '\0')
            return std::string("Slurm's ") + name + " was not found at configure time";
    return "";
}

// A fresh key and a private socket, away from any system munged.
std::string SlurmCluster::startMunge() {
    {
        std::random_device rd;
        std::ofstream key(dir_ + "/munge.key", std::ios::binary);
        for (int i = 0; i < 1024; ++i) key.put(static_cast<char>(rd() & 0xff));
    }
    chmod((dir_ + "/munge.key").c_str(), 0600);
    const std::string sock = mungeSocket();
    if (!munged_.start({"/usr/sbin/munged", "-F", "-f", "--socket=" + sock,
                        "--key-file=" + dir_ + "/munge.key", "--log-file=" + dir_ + "/munged.log",
                        "--pid-file=" + dir_ + "/munged.pid",
                        "--seed-file=" + dir_ + "/munged.seed"}))
        return "cannot start munged";
    if (!proc::waitUntil([&] { return exists(sock) || munged_.exited(); }, kDeadline) ||
        munged_.exited())
        return "munged did not start: " + munged_.err();
    return "";
}

void SlurmCluster::writeConfig(int ctld, const std::array<int, 2>& nodePorts) const {
    const std::string host = hostName();
    {
        std::ofstream conf(dir_ + "/slurm.conf");
        conf << "ClusterName=orrery\n"
             << "SlurmctldHost=" << host << "(127.0.0.1)\n"
             << "SlurmctldPort=" << ctld << "\n"
             << "SlurmUser=root\nSlurmdUser=root\n"
             << "AuthType=auth/munge\nCredType=cred/munge\n"
             << "AuthInfo=socket=" << mungeSocket() << "\n"
             << "StateSaveLocation=" << dir_ << "/state\n"
             << "SlurmdSpoolDir=" << dir_
             << "/spool/%n\n"
             // Each node's own temporary folder: PMIx makes its step's
             // folder there by a name that holds the job's number alone, so
             // two nodes on one host, or a job number that a later Slurm
             // starts again at 1, would meet in one /tmp.
             << "TmpFS=" << dir_ << "/tmp/%n\n"
             << "SlurmctldPidFile=" << dir_ << "/slurmctld.pid\n"
             << "SlurmdPidFile=" << dir_ << "/slurmd-%n.pid\n"
             << "SlurmctldLogFile=" << dir_ << "/slurmctld.log\n"
             << "SlurmdLogFile=" << dir_
             << "/slurmd-%n.log\n"
             // No cgroups: processes tracked through /proc, tasks unbound.
             << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
             << "MpiDefault=none\n"
             << "SelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
             << "ReturnToService=2\n"
             << "JobAcctGatherType=jobacct_gather/none\n"
             << "AccountingStorageType=accounting_storage/none\n"
             << "KillWait=5\n";
        // Two CPUs a node: a job of three spans both.
        for (int i = 0; i < 2; ++i)
            conf << "NodeName=" << kNodes[i] << " NodeHostname=" << host
                 << " NodeAddr=127.0.0.1 Port=" << nodePorts[i] << " CPUs=2 State=UNKNOWN\n";
        conf << "PartitionName=debug Nodes=n1,n2 Default=YES MaxTime=INFINITE State=UP "
                "OverSubscribe=YES\n";
    }
    // Slurm 23.11 and later load a cgroup plugin even for linuxproc and
    // task/none, and slurmd fails where there is no cgroup tree; they
    // know "disabled", which 22.05 rejects.
    if (slurmMajor() >= 23) std::ofstream(dir_ + "/cgroup.conf") << "CgroupPlugin=disabled\n";
}

std::string SlurmCluster::startDaemons() {
    const std::string conf = dir_ + "/slurm.conf";
    if (!slurmctld_.start({"/usr/sbin/slurmctld", "-D", "-i", "-f", conf}))
        return "cannot start slurmctld";
    for (const char* node : kNodes) {
        slurmd_.emplace_back();
        if (!slurmd_.back().start({"/usr/sbin/slurmd", "-D", "-N", node, "-f", conf}))
            return "cannot start slurmd";
    }
    // Up when both nodes are idle.
    std::string state;
    const bool idle = proc::waitUntil(
        [&] {
            if (slurmctld_.exited()) return true;
            return run({"/usr/bin/sinfo", "-h", "-N", "-o", "%N %T"}, &state) &&
                   state == "n1 idle\nn2 idle\n";
        },
        kDeadline);
    if (slurmctld_.exited() || !idle) {
        std::string why = "the Slurm nodes did not come up (sinfo: " +
                          (state.empty() ? std::string("nothing") : state) + ")";
        why += "; the end of slurmctld.log:" + tail(dir_ + "/slurmctld.log", 5);
        for (const char* node : kNodes)
            why += "; the end of slurmd-" + std::string(node) +
                   ".log:" + tail(dir_ + "/slurmd-" + node + ".log", 5);
        return why;
    }
    return "";
}

}  // namespace orrery
