// A job's timing lines by rank, as its output grows, read through the
// labels reader with the job's launcher's label form and notices: for
// counting them and for their values alike.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "labels.h"
#include "launcher.h"

namespace orrery {

class RankOutput {
public:
    explicit RankOutput(const Launcher* launcher) : reader_({launcher->form}, launcher->notices) {}

    // Reads the complete lines that `text` holds past what was read before
    // (`text` is the same output, grown). The launcher's own notices are
    // taken out, and a rank's line that a notice split, or that the
    // launcher forwarded in labelled pieces, is put back together; lines
    // with no rank label are left out.
    void read(const std::string& text);

    // The timing lines' seconds, by rank.
    const std::vector<std::vector<double>>& byRank() const { return byRank_; }
    // How many timing lines each of the first `ranks` ranks printed.
    std::vector<size_t> counts(size_t ranks) const;
    // The lines that start with a rank label but are not whole timing
    // lines, and the pieces of a rank's line still waiting for their end,
    // each with a newline: "" when every labelled line was whole.
    std::string cut() const;

private:
    labels::Reader reader_;
    size_t readUpTo_ = 0;  // bytes of the output read so far
    std::vector<std::vector<double>> byRank_;
    std::string cut_;
};

// The MPI rank the launcher gave a process, read from its environment, or -1.
int rankOf(pid_t pid);

}  // namespace orrery
