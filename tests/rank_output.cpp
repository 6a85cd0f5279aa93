#include "rank_output.h"

#include <algorithm>
#include <cstdlib>

#include "support.h"
#include "xkit.h"

namespace orrery {

void RankOutput::read(const std::string& text) {
    xkit::readNewLines(text, &readUpTo_, [this](std::string line) {
        // Hydra writes its notes at once when signalled, even between a
        // rank's label and the rest of its line: the notice runs to its own
        // newline, and what came before it begins the next line.
        size_t notice = std::string::npos;
        for (const std::string& mark : launcher_->notices)
            notice = std::min(notice, line.find(mark));
        if (notice != std::string::npos) {
            splitStart_ += line.substr(0, notice);
            return;
        }
        line = splitStart_ + line;
        splitStart_.clear();
        size_t rank = 0;
        std::string rest;
        if (!launcher_->split(line, &rank, &rest)) return;
        if (launcher_->labelsEachRead) {
            // Each label after the first ends the piece before it, which
            // the same rank's next piece continues.
            size_t at = 0;
            while ((at = rest.find('[', at)) != std::string::npos) {
                size_t next = 0;
                std::string after;
                if (!launcher_->split(rest.substr(at), &next, &after)) {
                    ++at;
                    continue;
                }
                unfinished_[rank] += rest.substr(0, at);
                rank = next;
                rest = after;
                at = 0;
            }
            rest = unfinished_[rank] + rest;
            unfinished_.erase(rank);
        }
        double seconds = 0;
        if (!parseTimingLine(rest, &seconds)) {
            cut_ += line + '\n';
            return;
        }
        if (byRank_.size() <= rank) byRank_.resize(rank + 1);
        byRank_[rank].push_back(seconds);
    });
}

std::string RankOutput::cut() const {
    std::string all = cut_;
    for (const auto& [rank, piece] : unfinished_)
        all += "rank " + std::to_string(rank) + ", unfinished: " + piece + '\n';
    return all;
}

std::vector<size_t> RankOutput::counts(size_t ranks) const {
    std::vector<size_t> n(ranks, 0);
    for (size_t r = 0; r < ranks && r < byRank_.size(); ++r) n[r] = byRank_[r].size();
    return n;
}

int rankOf(const Launcher& l, pid_t pid) {
    const std::string rank = xkit::environOf(pid, l.rankVar);
    return rank.empty() ? -1 : std::atoi(rank.c_str());
}

}  // namespace orrery
