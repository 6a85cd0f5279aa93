// A real Slurm on this one machine, for the tests that run orrery_cluster
// under it: munge on a private socket, slurmctld, and two slurmd daemons
// with two node names, on ports chosen at run time. Everything lives in a
// private folder and ends, by pid, with the handle.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "proc/process.h"
#include "proc/tempdir.h"
#include "proc_drive.h"
#include "support.h"
#include "xkit_drive.h"

namespace orrery {

class SlurmCluster {
public:
    // Starts the daemons and waits until both nodes are idle; on failure,
    // `why()` says what is missing (not root, no munge, ...).
    SlurmCluster();
    ~SlurmCluster();
    SlurmCluster(const SlurmCluster&) = delete;
    SlurmCluster& operator=(const SlurmCluster&) = delete;

    bool up() const { return why_.empty(); }
    const std::string& why() const { return why_; }

    // The environment its clients (srun, salloc, scancel) need.
    std::vector<std::string> env() const { return {"SLURM_CONF=" + dir_ + "/slurm.conf"}; }

    // Runs a Slurm client to its end; its output, or "" and false on failure.
    bool run(const std::vector<std::string>& argv, std::string* out) const;

    // The processes its jobs started, by their command name ("" for all):
    // they are below this process (its subreaper), and carry its
    // configuration in their environment.
    std::vector<pid_t> jobProcesses(const std::string& comm) const;

    // The last lines of each daemon's log, for a failure's message.
    std::string logTails() const;

private:
    // Each step of the start: "" when it went well, else why not.
    std::string start();
    std::string missing() const;
    std::string startMunge();
    // slurm.conf (and cgroup.conf where Slurm wants one): the controller's
    // port and each node's.
    void writeConfig(int ctld, const std::array<int, 2>& nodePorts) const;
    std::string startDaemons();
    std::string mungeSocket() const { return dir_ + "/munge.sock"; }

    // Declared before the daemons, so that it is removed after they end.
    proc::TempDir folder_{proc::markedPrefix("orrery-slurm")};
    const std::string dir_ = folder_.path();
    std::string why_;
    proc::Process munged_, slurmctld_;
    std::vector<proc::Process> slurmd_;
};

}  // namespace orrery
