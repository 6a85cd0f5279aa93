// Reading a job's output as its launcher labelled it: each line's rank,
// whatever launcher wrote it, with the lines it took apart put back
// together. The summary tool, the tests and the benchmark all read
// through this.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace labels {

// The label forms the project's launchers write.
enum class Form {
    Hydra,    // MPICH's hydra, -l: "[r] "
    Srun,     // srun -l: "r: ", the rank padded with spaces to the widest
    OpenMpi,  // --tag-output: "[job,r]<stdout>:" in 4.1, with a space after it in 5.0
};

// Every form, for a reader that does not know which launcher wrote.
const std::vector<Form>& everyForm();

// A launcher's notice as it writes one: its mark at the start of a line, or
// after a rank's label where the launcher labels its own lines too. Hydra
// writes its notice the moment it is signalled, on its own standard error,
// which may come in the middle of a rank's line that it was passing on:
// its mark ("[mpiexec@", which no program's text holds by chance) is also
// taken inside a line. Elsewhere a line that merely holds the words
// ("launched under srun: ok") is the program's own.
struct Notice {
    const char* mark;
    bool withinLine;
};
// Each launcher's: hydra's, srun's, salloc's and Open MPI's (its blocks
// open and close with a rule of dashes).
inline constexpr Notice kHydraNotice{"[mpiexec@", true};
inline constexpr Notice kSrunNotice{"srun: ", false};
inline constexpr Notice kSallocNotice{"salloc: ", false};
inline constexpr Notice kOpenMpiNotice{
    "--------------------------------------------------------------------------", false};
// All of them.
const std::vector<Notice>& everyNotice();

struct Label {
    Form form = Form::Hydra;
    size_t rank = 0;
    bool err = false;     // Open MPI's <stderr> tag: the rank's standard error
    size_t length = 0;    // of the label itself
    bool spaced = false;  // Open MPI's tag, followed by a space that `length` counts
};

// The label of one of `forms` that begins `text` at `at`, if there is one.
bool labelAt(const std::string& text, size_t at, const std::vector<Form>& forms, Label* label);

// What a reader makes of a line.
struct Item {
    enum class Kind {
        Line,        // a rank's whole line: `rank`, `err`, `text` past the label
        Unlabelled,  // a line with no label, as it came
        Notice,      // the launcher's own notice, from its mark on
        Unfinished,  // a piece of a rank's line whose rest never came
    };
    Kind kind = Kind::Line;
    size_t rank = 0;
    bool err = false;
    std::string text;
};

class Reader {
public:
    using Sink = std::function<void(const Item&)>;

    // Reads labels of `forms`, and takes lines that begin with any of
    // `notices` for the launcher's.
    Reader(std::vector<Form> forms, std::vector<Notice> notices);

    // One whole line of the output, without its newline, in order. A
    // notice that came in the middle of a rank's line is given out as a
    // notice, and what came before it begins the next line; one piece is
    // held at a time, so that what is held stays within a line. Open MPI
    // labels each read of a rank's output, not each line: a line it read in
    // two comes out as two labelled pieces, the first without its newline
    // and often followed on the same line by another rank's label; each
    // piece waits for the rest of its rank's line.
    void line(const std::string& text, const Sink& out);

    // The output is over: what still waits for its rest, as Unfinished.
    void finish(const Sink& out);

    // Whether it holds the start of a line that a notice split, which the
    // next line continues.
    bool holding() const { return !splitStart_.empty(); }

    // The pieces still waiting for their rest, by rank.
    const std::map<size_t, std::string>& unfinished() const { return unfinished_; }

private:
    std::vector<Form> forms_;
    std::vector<Notice> notices_;
    // Whether `text` holds a notice: where it begins, and how much of the
    // text before it is a rank's line to hold (0 for a notice's own line).
    bool noticeIn(const std::string& text, size_t* at, size_t* held) const;
    // The piece held before a notice, given out as Unfinished.
    void finishSplit(const Sink& out);
    std::string splitStart_;  // what came before a notice that split a line
    // Open MPI 4.1 writes its tag bare, 5.0 with a space after it. Once a
    // bare tag has been read, the output is 4.1's, and a space after a tag
    // is the rank's own: a piece that begins where a read took a line apart
    // before a space.
    bool openMpiBare_ = false;
    void learn(const std::string& text, size_t at, Label* label);
    std::map<size_t, std::string> unfinished_;
};

}  // namespace labels
