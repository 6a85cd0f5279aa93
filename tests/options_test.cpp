// The declared options: a table's rows make the usage, --help, the
// defaults and the reading of a command line; and the manual of each
// shipped command that takes options lists exactly its rows.
#include "options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "built.h"
#include "cli.h"
#include "summary_options.h"

namespace {

// What a command asked of the table got.
struct Sample {
    std::string name;
    bool flag = false;
    std::vector<std::string> more;
};

constexpr unsigned kRun = 1, kAnswer = 2;

const cli::Table<Sample>& sample() {
    static const cli::Table<Sample> table(
        {"sample", {{"LEAD", "FILE..."}, {"", "", true}}, "About it.\n", "After it.\n", "'", false},
        {
            {"--name", "NAME", "fallback", "the name",
             [](Sample* s, const std::string& v, std::string* why) {
                 if (v == "bad")
                     *why = "--name is not 'bad'";
                 else
                     s->name = v;
                 return why->empty();
             }},
            {"--flag", "", "", "a flag",
             [](Sample* s, const std::string&, std::string*) { return s->flag = true; }},
            {"--more", "WORD", "", "one more word, and again",
             [](Sample* s, const std::string& v, std::string*) {
                 s->more.push_back(v);
                 return true;
             },
             nullptr, kRun, false, true},
            {"--a-rather-long-option", "ITS-LONG-VALUE", "",
             "a help too long to stand beside so long an option",
             [](Sample*, const std::string&, std::string*) { return true; }},
            cli::helpOption<Sample>(kAnswer),
            cli::versionOption<Sample>(kAnswer),
        });
    return table;
}

// A stream's text, as a command's out or err.
class Captured {
public:
    Captured() : f_(open_memstream(&text_, &size_)) {}
    ~Captured() {
        if (f_ != nullptr) std::fclose(f_);
        std::free(text_);
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    std::FILE* get() { return f_; }
    std::string text() {
        std::fflush(f_);
        return std::string(text_, size_);
    }

private:
    char* text_ = nullptr;
    size_t size_ = 0;
    std::FILE* f_;
};

struct Outcome {
    int status = -1;  // -1: went on to the end
    Sample s;
    std::vector<std::string> operands;
    std::string out, err;
};

Outcome readAll(const std::vector<std::string>& words) {
    Outcome o;
    Captured out, err;
    sample().start(&o.s);
    for (size_t i = 0; i < words.size() && o.status < 0; ++i) {
        const cli::Read r = sample().read(words, &i, &o.s, out.get(), err.get(), "1.2");
        if (r.what == cli::Read::end) o.status = r.status;
        if (r.what == cli::Read::operand) o.operands.push_back(words[i]);
    }
    o.out = out.text();
    o.err = err.text();
    return o;
}

TEST(Declared, ReadsEachRowInBothFormsAndRefusesWhatNoRowTakes) {
    using V = std::vector<std::string>;
    const struct {
        V words;
        int status;
        std::string name;  // what --name holds after
        V operands;
        std::string out, err;  // what each stream starts with
    } cases[] = {
        {{}, -1, "fallback", {}, "", ""},
        {{"--name", "x"}, -1, "x", {}, "", ""},
        {{"--name=x", "--name", "y"}, -1, "y", {}, "", ""},
        {{"--name=--x"}, -1, "--x", {}, "", ""},
        {{"--name", "--x"}, 2, "fallback", {}, "", "sample: --name needs a value\nusage: sample "},
        {{"--name"}, 2, "fallback", {}, "", "sample: --name needs a value\n"},
        {{"--name", "bad"}, 2, "fallback", {}, "", "sample: --name is not 'bad'\nusage: sample "},
        {{"--flag=1"}, 2, "fallback", {}, "", "sample: unknown option '--flag=1'\n"},
        {{"-x"}, 2, "fallback", {}, "", "sample: unknown option '-x'\n"},
        {{"-", "f", "--flag", "g"}, -1, "fallback", {"-", "f", "g"}, "", ""},
        {{"--help", "--bogus"}, 0, "fallback", {}, "usage: sample LEAD [--name NAME]", ""},
        {{"--version", "--name", "x"}, 0, "fallback", {}, "sample 1.2\n", ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& w : c.words) shown += w + " ";
        SCOPED_TRACE(shown);
        const Outcome o = readAll(c.words);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.s.name, c.name);
        EXPECT_EQ(o.operands, c.operands);
        EXPECT_EQ(o.out.rfind(c.out, 0), 0u) << o.out;
        EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
        if (c.out.empty()) {
            EXPECT_EQ(o.out, "");
        }
        if (c.err.empty()) {
            EXPECT_EQ(o.err, "");
        }
    }
    const Outcome o = readAll({"--more", "a", "--flag", "--more=b"});
    EXPECT_EQ(o.s.more, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(o.s.flag);
}

// The usage and --help are the rows' own text: each form a line (wrapped
// within 80 columns under the first option), every option with its value,
// "..." after one that repeats, alternatives split by "|"; --help then
// lists each row with its fallback, a help too long beside it under it.
TEST(Declared, TheUsageAndTheHelpAreMadeFromTheRows) {
    const std::string usage = sample().usage();
    EXPECT_EQ(usage,
              "usage: sample LEAD [--name NAME] [--flag] [--more WORD]...\n"
              "              [--a-rather-long-option ITS-LONG-VALUE] FILE...\n"
              "       sample --help | --version\n");
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;
    Captured out;
    sample().help(out.get());
    EXPECT_EQ(out.text(), usage +
                              "\nAbout it.\n\n"
                              "  --name NAME                            the name (fallback)\n"
                              "  --flag                                 a flag\n"
                              "  --more WORD                            one more word, and again\n"
                              "  --a-rather-long-option ITS-LONG-VALUE\n"
                              "        a help too long to stand beside so long an option\n"
                              "  --help                                 print this help and end\n"
                              "  --version                              print the version and end\n"
                              "\nAfter it.\n");
}

// A row's default is a value the row itself takes, as if given.
template <class T>
void expectFallbacksTaken(const cli::Table<T>& table) {
    for (const cli::Option<T>& r : table.rows()) {
        if (r.fallback.empty()) continue;
        T into{};
        std::string why;
        EXPECT_TRUE(r.take && r.take(&into, r.fallback, &why)) << r.name << ": " << why;
    }
}

TEST(Declared, EveryDefaultIsAValueItsRowTakes) {
    expectFallbacksTaken(sample());
    expectFallbacksTaken(batch::optionTable());
    expectFallbacksTaken(summary::optionTable());
}

// A manual's OPTIONS: each option a tag line (".TP", then ".B", ".BI" or
// ".BR" and its words), by name, and whether a value follows its name.
std::map<std::string, bool> manualOptions(const std::string& path) {
    std::ifstream man(path);
    std::map<std::string, bool> options;
    bool in = false, tag = false;
    for (std::string line; std::getline(man, line);) {
        if (line.rfind(".SH ", 0) == 0) in = line == ".SH OPTIONS";
        if (!in) continue;
        if (line == ".TP") {
            tag = true;
            continue;
        }
        if (!tag) continue;
        tag = false;
        // The macro's words, quoted or not, with roff's "\-" as "-" and
        // its font changes left out.
        std::vector<std::string> words;
        std::string word;
        bool quoted = false;
        for (size_t i = line.find(' '); i != std::string::npos && i < line.size(); ++i) {
            const char ch = line[i];
            if (ch == '"') {
                quoted = !quoted;
            } else if (ch == ' ' && !quoted) {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else if (line.compare(i, 2, "\\-") == 0) {
                word += '-';
                ++i;
            } else if (line.compare(i, 2, "\\f") == 0) {
                i += 2;
            } else {
                word += ch;
            }
        }
        if (!word.empty()) words.push_back(word);
        auto isName = [](const std::string& w) {
            return w.size() > 2 && w.rfind("--", 0) == 0 &&
                   w.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", 2) ==
                       std::string::npos;
        };
        for (size_t i = 0; i < words.size(); ++i)
            if (isName(words[i])) options[words[i]] = i + 1 < words.size() && !isName(words[i + 1]);
    }
    return options;
}

// Each shipped command that takes options: its manual lists exactly its
// rows, and a value after exactly those that take one.
TEST(Declared, EachManualListsExactlyItsCommandsRows) {
    const struct {
        const char* manual;
        std::vector<cli::Shown> rows;
    } commands[] = {
        {orrery::built::kBatchMan, batch::optionTable().shown()},
        {orrery::built::kSummaryMan, summary::optionTable().shown()},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.manual);
        std::map<std::string, bool> listed = manualOptions(c.manual);
        ASSERT_GE(listed.size(), 5u) << "no OPTIONS read from the manual";
        for (const cli::Shown& r : c.rows) {
            const auto found = listed.find(r.name);
            if (found == listed.end()) {
                ADD_FAILURE() << r.name << " is an option the manual does not list";
                continue;
            }
            EXPECT_EQ(found->second, !r.value.empty())
                << r.name << (r.value.empty() ? " takes no value" : " takes a value");
            listed.erase(found);
        }
        for (const auto& [name, value] : listed)
            ADD_FAILURE() << "the manual lists " << name << ", which is no option";
    }
}

}  // namespace
