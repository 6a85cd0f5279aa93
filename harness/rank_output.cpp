#include "rank_output.h"

#include <cstdlib>

#include "proc/procfs.h"
#include "proc/text.h"
#include "proc_drive.h"
#include "support.h"
#include "xkit_drive.h"

namespace orrery {

void RankOutput::read(const std::string& text) {
    proc::readNewLines(text, &readUpTo_, [this](const std::string& line) {
        reader_.line(line, [this](const labels::Item& item) {
            if (item.kind != labels::Item::Kind::Line) return;  // notices, unlabelled lines
            double seconds = 0;
            if (!parseTimingLine(item.text, &seconds)) {
                cut_ += "rank " + std::to_string(item.rank) + ": " + item.text + '\n';
                return;
            }
            if (byRank_.size() <= item.rank) byRank_.resize(item.rank + 1);
            byRank_[item.rank].push_back(seconds);
        });
    });
}

std::string RankOutput::cut() const {
    std::string all = cut_;
    for (const auto& [rank, piece] : reader_.unfinished())
        all += "rank " + std::to_string(rank) + ", unfinished: " + piece + '\n';
    return all;
}

std::vector<size_t> RankOutput::counts(size_t ranks) const {
    std::vector<size_t> n(ranks, 0);
    for (size_t r = 0; r < ranks && r < byRank_.size(); ++r) n[r] = byRank_[r].size();
    return n;
}

int rankOf(pid_t pid) {
    std::string value;
    return static_cast<int>(launchers::taskRank([&value, pid](const char* name) -> const char* {
        value = proc::environOf(pid, name);
        return value.empty() ? nullptr : value.c_str();
    }));
}

}  // namespace orrery
