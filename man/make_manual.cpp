// make_manual: a command's manual page, made from its template and its
// command's option rows, so that the usage and the options the manual
// lists are the command's, with the values they take. The marker
//
//   .\" synopsis
//
// becomes the command's usage, as --help gives it, and each marker
//
//   .\" option NAME...        (NAME may end in *: every row it starts)
//
// the tag of those options (".TP", then their names and values as the
// rows give them, in roff), the template's own text after it being their
// paragraph, which names the default of each that has one. A row without a
// marker, a marker without a row, or a paragraph without its default, is an
// error, and no manual is written.
//
//   make_manual COMMAND TEMPLATE OUTPUT
//
// Exit status 0; 1 when the rows and the markers differ or a file cannot
// be read or written; 2 on bad usage.
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "options.h"
#include "proc/whole_file.h"
#include "summary_options.h"

namespace {

// The commands whose manuals are made, a row each.
struct ManualRow {
    const char* command;
    std::function<const std::vector<cli::Shown>&()> rows;
    std::function<std::string()> usage;
};
const std::vector<ManualRow>& everyManual() {
    static const std::vector<ManualRow> rows = {
        {"orrery_batch", [] { return std::cref(batch::optionTable().shown()); },
         [] { return batch::optionTable().usage(); }},
        {"orrery_summary", [] { return std::cref(summary::optionTable().shown()); },
         [] { return summary::optionTable().usage(); }},
    };
    return rows;
}

// Roff's text for a word: a hyphen is "\-", as the manual's other text has it.
std::string roff(const std::string& word) {
    std::string out;
    for (const char c : word) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// The tag line of one or more options: their names in bold and their
// values after them, a value in italics where it is a placeholder
// ("S", "FILE"), in roman where it is a list of the words it takes
// ("s|ms|us").
std::string tag(const std::vector<const cli::Shown*>& rows) {
    bool lists = false;
    for (const cli::Shown* r : rows) lists = lists || r->value.find('|') != std::string::npos;
    if (rows.size() == 1 && rows[0]->value.empty()) return ".B " + roff(rows[0]->name);
    std::string line = lists ? ".BR" : ".BI";
    for (size_t i = 0; i < rows.size(); ++i) {
        const cli::Shown& r = *rows[i];
        line += " " + roff(r.name);
        std::string after = r.value.empty() ? "" : " " + roff(r.value);
        if (i + 1 < rows.size()) after += "\\fR, ";
        if (!after.empty()) line += " \"" + after + "\"";
    }
    return line;
}

bool starts(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

// The usage, as the lines of a synopsis kept as they are: "usage: " left
// out, and the continuation lines' indent with it.
std::string synopsis(const std::string& usage) {
    std::string out = ".nf\n";
    std::istringstream lines(usage);
    const std::string head = "usage: ";
    for (std::string line; std::getline(lines, line);) {
        if (starts(line, head))
            line.erase(0, head.size());
        else if (line.size() >= head.size() && line.find_first_not_of(' ') >= head.size())
            line.erase(0, head.size());
        out += roff(line) + "\n";
    }
    return out + ".fi\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_manual COMMAND TEMPLATE OUTPUT\n");
        return 2;
    }
    const std::string command = argv[1], from = argv[2], to = argv[3];
    const ManualRow* manual = nullptr;
    for (const ManualRow& m : everyManual())
        if (command == m.command) manual = &m;
    if (manual == nullptr) {
        std::fprintf(stderr, "make_manual: no option rows for %s\n", command.c_str());
        return 2;
    }
    std::ifstream in(from);
    if (!in) {
        std::fprintf(stderr, "make_manual: cannot read %s\n", from.c_str());
        return 1;
    }
    const std::vector<cli::Shown>& rows = manual->rows();
    std::set<std::string> listed;
    std::string page, line, problems;
    const std::string marker = ".\\\" option ";
    bool synopsised = false;
    // The options of the paragraph being read, and its text so far.
    std::vector<const cli::Shown*> open;
    std::string paragraph;
    const auto closeParagraph = [&] {
        // Its text as a reader sees it: roff's "\-" a hyphen.
        std::string plain;
        for (size_t i = 0; i < paragraph.size(); ++i)
            if (paragraph.compare(i, 2, "\\-") == 0) {
                plain += '-';
                ++i;
            } else {
                plain += paragraph[i];
            }
        for (const cli::Shown* r : open)
            if (!r->fallback.empty() && plain.find(r->fallback) == std::string::npos)
                problems += "  " + r->name + ": its paragraph does not name its default, " +
                            r->fallback + "\n";
        open.clear();
        paragraph.clear();
    };
    while (std::getline(in, line)) {
        if (starts(line, ".SH") || starts(line, ".SS") || starts(line, marker)) closeParagraph();
        if (line == ".\\\" synopsis") {
            page += synopsis(manual->usage());
            synopsised = true;
            continue;
        }
        if (!starts(line, marker)) {
            page += line + "\n";
            paragraph += line + "\n";
            continue;
        }
        std::vector<const cli::Shown*> these;
        std::istringstream names(line.substr(marker.size()));
        for (std::string name; names >> name;) {
            const bool prefix = !name.empty() && name.back() == '*';
            const std::string stem = prefix ? name.substr(0, name.size() - 1) : name;
            const size_t before = these.size();
            for (const cli::Shown& r : rows)
                if (prefix ? starts(r.name, stem) : r.name == name) these.push_back(&r);
            if (these.size() == before) problems += "  " + name + ": the manual lists it, but it is no option\n";
        }
        for (const cli::Shown* r : these) listed.insert(r->name);
        if (!these.empty()) page += ".TP\n" + tag(these) + "\n";
        open = these;
    }
    closeParagraph();
    for (const cli::Shown& r : rows)
        if (listed.count(r.name) == 0) problems += "  " + r.name + ": an option the manual does not list\n";
    if (!synopsised) problems += "  no synopsis marker\n";
    if (!problems.empty()) {
        std::fprintf(stderr, "make_manual: %s's options and the markers of %s differ:\n%s",
                     command.c_str(), from.c_str(), problems.c_str());
        return 1;
    }
    std::string why;
    if (!proc::writeWhole(to, page, 0644, proc::Kept::forThisBoot, &why)) {
        std::fprintf(stderr, "make_manual: cannot write %s: %s\n", to.c_str(), why.c_str());
        return 1;
    }
    return 0;
}
