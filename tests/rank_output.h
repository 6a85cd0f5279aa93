// A job's output read by rank, as it grows: the one reader of labelled
// timing lines, for counting them and for their values alike.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "launcher.h"

namespace orrery {

class RankOutput {
public:
    explicit RankOutput(const Launcher* launcher) : launcher_(launcher) {}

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
    const Launcher* launcher_;
    size_t readUpTo_ = 0;     // bytes of the output read so far
    std::string splitStart_;  // what came before a notice that split a line
    std::vector<std::vector<double>> byRank_;
    std::string cut_;
    std::map<size_t, std::string> unfinished_;  // by rank
};

// The MPI rank the launcher gave a process, read from its environment, or -1.
int rankOf(const Launcher& l, pid_t pid);

}  // namespace orrery
