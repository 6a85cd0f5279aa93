// The reader of a job's labelled output: every launcher's labels, and every
// way a launcher takes a rank's line apart.
#include "labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the reader gave out, one item a line: "R: text" for a rank's line
// ("R err: text" from its standard error), "- text" for a line without a
// label, "notice: text", "unfinished R: text" once the output is over.
std::string readAll(const std::vector<labels::Form>& forms, const std::string& text) {
    labels::Reader reader(forms, labels::everyNotice());
    std::string said;
    const auto sink = [&said](const labels::Item& i) {
        switch (i.kind) {
            case labels::Item::Kind::Line:
                said += std::to_string(i.rank) + (i.err ? " err: " : ": ") + i.text + '\n';
                break;
            case labels::Item::Kind::Unlabelled:
                said += "- " + i.text + '\n';
                break;
            case labels::Item::Kind::Notice:
                said += "notice: " + i.text + '\n';
                break;
            case labels::Item::Kind::Unfinished:
                said += "unfinished " + std::to_string(i.rank) + ": " + i.text + '\n';
                break;
        }
    };
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        reader.line(text.substr(from, nl - from), sink);
    reader.finish(sink);
    return said;
}

const std::vector<labels::Form> kHydra = {labels::Form::Hydra};
const std::vector<labels::Form> kSrun = {labels::Form::Srun};
const std::vector<labels::Form> kOpenMpi = {labels::Form::OpenMpi};

TEST(Labels, EveryFormAndEverySplitComeOutAsTheRanksWholeLines) {
    struct Case {
        const char* what;
        const std::vector<labels::Form>* forms;  // nullptr: every form
        std::string in, out;
    };
    const Case cases[] = {
        {"hydra", &kHydra, "[0] a\n[12] b\n", "0: a\n12: b\n"},
        {"srun, padded to the widest", &kSrun, " 3: a\n11: b\n", "3: a\n11: b\n"},
        {"Open MPI 4.1, both streams", &kOpenMpi, "[1,2]<stdout>:a\n[1,0]<stderr>:b\n",
         "2: a\n0 err: b\n"},
        {"Open MPI 5.0: a space after the tag", &kOpenMpi, "[48213,3]<stdout>: a\n", "3: a\n"},
        {"every form at once", nullptr, "[0] a\n1: b\n[1,2]<stdout>:c\n", "0: a\n1: b\n2: c\n"},
        {"no label, or not the form read", &kHydra, "x\n0: a\n[0]a\n[12345678] a\n",
         "- x\n- 0: a\n- [0]a\n- [12345678] a\n"},
        // Hydra's notice, written the moment it is signalled, in the middle
        // of a rank's line: the line is whole again after it.
        {"hydra's notice inside a line", &kHydra,
         "[0] Time Taken: 0.001000\n"
         "[0] Time Ta[mpiexec@host] Sending Ctrl-C to processes as requested\n"
         "ken: 0.002000\n"
         "[0] Time Taken: 0.001000\n",
         "0: Time Taken: 0.001000\n"
         "notice: [mpiexec@host] Sending Ctrl-C to processes as requested\n"
         "0: Time Taken: 0.002000\n"
         "0: Time Taken: 0.001000\n"},
        {"notices of every launcher, alone on their lines", nullptr,
         "srun: Job step aborted\nsalloc: Relinquishing job allocation 4\n"
         "--------------------------------------------------------------------------\n",
         "notice: srun: Job step aborted\nnotice: salloc: Relinquishing job allocation 4\n"
         "notice: --------------------------------------------------------------------------\n"},
        // A notice is a line of its own; a line that merely holds the
        // words is what it is, and the line after it stays whole.
        {"a rank's line that holds a launcher's words", nullptr,
         "[1] launched under srun: ok\n[0] see [1] salloc: x\n[0] Time Taken: 0.002000\n",
         "1: launched under srun: ok\n0: see [1] salloc: x\n0: Time Taken: 0.002000\n"},
        {"an unlabelled line that holds a launcher's words", nullptr,
         "warning: this job was started by srun: see the log\nTime Taken: 0.001000\n",
         "- warning: this job was started by srun: see the log\n- Time Taken: 0.001000\n"},
        {"a notice after a rank's label", nullptr, "[1] srun: error: x\n[0] Time Taken: 0.1\n",
         "notice: srun: error: x\n0: Time Taken: 0.1\n"},
        {"a second notice inside a line before the first line's rest came", &kHydra,
         "[0] Time Ta[mpiexec@h] a\n[1] Time Ta[mpiexec@h] b\nken: 0.1\n",
         "notice: [mpiexec@h] a\nunfinished 0: [0] Time Ta\nnotice: [mpiexec@h] b\n"
         "1: Time Taken: 0.1\n"},
        {"a line a notice split whose rest never came", &kHydra,
         "[2] Time Ta[mpiexec@host] Sending Ctrl-C\n",
         "notice: [mpiexec@host] Sending Ctrl-C\nunfinished 2: [2] Time Ta\n"},
        // Open MPI labels each read: a line read in two comes as two
        // labelled pieces, another rank's output between them.
        {"Open MPI's pieces, on one line and across lines", &kOpenMpi,
         "[1,2]<stdout>:T[1,0]<stdout>:Time Taken: 0.2\n"
         "[1,2]<stdout>:ime Taken: 0.3\n"
         "[1,0]<stdout>:Time [1,2]<stdout>:Ti[1,0]<stdout>:Taken: 0.5\n"
         "[1,2]<stdout>:me Taken: 0.6\n",
         "0: Time Taken: 0.2\n2: Time Taken: 0.3\n"
         "0: Time Taken: 0.5\n2: Time Taken: 0.6\n"},
        {"Open MPI 5.0's pieces", &kOpenMpi, "[1,1]<stdout>: Time Ta[1,1]<stdout>: ken: 0.4\n",
         "1: Time Taken: 0.4\n"},
        // 4.1's tag is bare: a read that ended before a space leaves the
        // space at the head of the next piece, the rank's own.
        {"Open MPI 4.1's pieces split before a space", &kOpenMpi,
         "[1,1]<stdout>:Time Taken:[1,0]<stdout>:Time Taken: 0.1\n"
         "[1,1]<stdout>: 0.2\n"
         "[1,0]<stdout>:Time Taken:[1,0]<stdout>: 0.3\n",
         "0: Time Taken: 0.1\n1: Time Taken: 0.2\n0: Time Taken: 0.3\n"},
        {"a bracket alone is no label", &kOpenMpi, "[1,0]<stdout>:a [x]\n", "0: a [x]\n"},
        {"only Open MPI's labels part a line", nullptr, "[0] T[1,0]<stdout>:ime\n",
         "0: T[1,0]<stdout>:ime\n"},
        {"a piece whose rest never came", &kOpenMpi, "[1,1]<stdout>:Time Tak[1,0]<stdout>:a\n",
         "0: a\nunfinished 1: Time Tak\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readAll(c.forms != nullptr ? *c.forms : labels::everyForm(), c.in), c.out);
    }
}

}  // namespace
