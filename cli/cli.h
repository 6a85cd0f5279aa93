// A command's options, declared as a table: a row each holds the option's
// name, its value's form, its default, its help line and where its value
// goes. The usage, --help, the defaults and the reading of the command line
// are made from the rows, so that an option is its row and nothing else.
// The command reads its own operands ("--", files, a program) around them.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// Where an option that answers and ends (--help, --version, a question)
// writes, and what it may say.
struct Asked {
    std::FILE* out;
    std::FILE* err;
    const char* command;                   // the command's name
    const char* version;                   // its version
    std::function<void(std::FILE*)> help;  // its --help
};

// What an option does with its value: false, with why, for one it refuses.
template <class T>
using Take = std::function<bool(T* into, const std::string& value, std::string* why)>;
// What an option that answers and ends does: the status to end with.
using Ask = std::function<int(const std::string& value, const Asked& to)>;

template <class T>
struct Option {
    std::string name;      // "--seconds"
    std::string value;     // its value's form ("S", "table|csv"); "" for an option without one
    std::string fallback;  // its value unless given, taken before the command line; "" for none
    std::string help;      // one line of --help
    Take<T> take;          // where its value goes; or, for one that answers and ends,
    Ask ask = nullptr;     // what it answers
    unsigned forms = 1;    // the usage's forms it is shown in, a bit each (Command::forms)
    bool leads = false;    // shown bare at the start of its forms, the form's own word
    bool repeats = false;  // may come again: "[--name V]..."
};

// One form of the usage: the words after the command's name and before
// its options, and those after them, each kept on one line.
struct Form {
    std::string lead;      // "OUTDIR"
    std::string operands;  // "-- PROGRAM [ARGUMENTS...]"
    bool oneOf = false;    // its options are alternatives: "--help | --version"
};

struct Command {
    std::string name;
    std::vector<Form> forms;  // bit i of a row's forms is forms[i]
    std::string about;        // --help's text between the usage and the options
    std::string after;        // --help's text after the options
    std::string quote = "'";  // around a word its messages quote
    // Whether the word after an option may be its value when it starts
    // with "--"; if not, "--shot -- prog" lacks a value, and "--shot=--"
    // says it is meant.
    bool dashValues = true;
};

// What the text and the reading need of a row, whatever it fills in.
struct Shown {
    std::string name, value, fallback, help;
    unsigned forms;
    bool leads, repeats, asks;
};

// The usage, a line per form (the first "usage: NAME ...", each wrapped
// within 80 columns), ending in a newline.
std::string usage(const Command& c, const std::vector<Shown>& rows);
// The usage, the about text, a line per row ("  NAME VALUE  help
// (fallback)", aligned; the help under it where it would pass column 80),
// and the after text.
void help(const Command& c, const std::vector<Shown>& rows, std::FILE* out);
// "NAME: why" and the usage on `err`; 2, bad usage's status.
int refuse(const Command& c, const std::vector<Shown>& rows, std::FILE* err,
           const std::string& why);
// The row a word names, as "--name" or (for a row with a value)
// "--name=VALUE", with that value; rows.size() for none.
size_t named(const std::vector<Shown>& rows, const std::string& word, std::string* value,
             bool* inlineValue);
// A word as the command's messages quote it.
std::string quoted(const Command& c, const std::string& word);

// What a word of the command line was.
struct Read {
    enum What { option, operand, end } what;
    int status = -1;  // for `end`: 0 when answered, 2 when refused (said on err)
};

template <class T>
class Table {
public:
    Table(Command c, std::vector<Option<T>> rows) : command_(std::move(c)), rows_(std::move(rows)) {
        for (const Option<T>& r : rows_)
            shown_.push_back({r.name, r.value, r.fallback, r.help, r.forms, r.leads, r.repeats,
                              static_cast<bool>(r.ask)});
    }

    const Command& command() const { return command_; }
    const std::vector<Option<T>>& rows() const { return rows_; }
    const std::vector<Shown>& shown() const { return shown_; }
    std::string usage() const { return cli::usage(command_, shown_); }
    void help(std::FILE* out) const { cli::help(command_, shown_, out); }
    int refuse(std::FILE* err, const std::string& why) const {
        return cli::refuse(command_, shown_, err, why);
    }

    // Every row's fallback, taken into `into` as if given.
    void start(T* into) const {
        std::string why;
        for (const Option<T>& r : rows_)
            if (!r.fallback.empty() && r.take) r.take(into, r.fallback, &why);
    }

    // Reads the option at words[*at], and its value, leaving *at on the
    // last word it used. A word that is no option (no "-" before it, or
    // "-" alone) is an operand, left to the command; "--" is the
    // command's to read before this.
    Read read(const std::vector<std::string>& words, size_t* at, T* into, std::FILE* out,
              std::FILE* err, const char* version) const {
        const std::string& word = words[*at];
        std::string value;
        bool inlineValue = false;
        const size_t i = named(shown_, word, &value, &inlineValue);
        if (i == rows_.size()) {
            if (word.size() < 2 || word[0] != '-') return {Read::operand};
            return {Read::end, refuse(err, "unknown option " + quoted(command_, word))};
        }
        const Option<T>& r = rows_[i];
        if (!r.value.empty() && !inlineValue) {
            const bool last = *at + 1 >= words.size();
            if (last || (!command_.dashValues && words[*at + 1].rfind("--", 0) == 0))
                return {Read::end, refuse(err, r.name + " needs a value")};
            value = words[++*at];
        }
        if (r.ask) {
            const Asked to{out, err, command_.name.c_str(), version,
                           [this](std::FILE* f) { help(f); }};
            return {Read::end, r.ask(value, to)};
        }
        std::string why;
        if (!r.take(into, value, &why)) return {Read::end, refuse(err, why)};
        return {Read::option};
    }

private:
    Command command_;
    std::vector<Option<T>> rows_;
    std::vector<Shown> shown_;
};

// An option without a value that answers and ends, for the forms given.
template <class T>
Option<T> answering(const char* name, const char* help, unsigned forms,
                    void (*say)(const Asked& to)) {
    Option<T> o;
    o.name = name;
    o.help = help;
    o.forms = forms;
    o.ask = [say](const std::string&, const Asked& to) {
        say(to);
        return 0;
    };
    return o;
}

// The two options every command answers.
template <class T>
Option<T> helpOption(unsigned forms) {
    return answering<T>("--help", "print this help and end", forms,
                        [](const Asked& to) { to.help(to.out); });
}
template <class T>
Option<T> versionOption(unsigned forms) {
    return answering<T>("--version", "print the version and end", forms, [](const Asked& to) {
        std::fprintf(to.out, "%s %s\n", to.command, to.version);
    });
}

}  // namespace cli
