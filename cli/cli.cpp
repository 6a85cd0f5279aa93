#include "cli.h"

#include <algorithm>

namespace cli {

namespace {

constexpr size_t kColumns = 80;

// A row as the usage shows it: "[--name VALUE]", "[--flag]...", or bare
// where it leads or is one of alternatives.
std::string piece(const Shown& r, bool bare) {
    std::string s = r.name + (r.value.empty() ? "" : " " + r.value);
    if (!bare) s = "[" + s + "]";
    return r.repeats ? s + "..." : s;
}

// The pieces of one form, in the order shown.
std::vector<std::string> pieces(const Form& form, unsigned bit, const std::vector<Shown>& rows) {
    std::vector<std::string> p;
    if (!form.lead.empty()) p.push_back(form.lead);
    for (const Shown& r : rows)
        if ((r.forms & bit) != 0 && r.leads) p.push_back(piece(r, true));
    bool first = true;
    for (const Shown& r : rows) {
        if ((r.forms & bit) == 0 || r.leads) continue;
        if (form.oneOf && !first) p.push_back("|");
        p.push_back(piece(r, form.oneOf));
        first = false;
    }
    if (!form.operands.empty()) p.push_back(form.operands);
    return p;
}

}  // namespace

std::string usage(const Command& c, const std::vector<Shown>& rows) {
    const std::string head = "usage: ";
    const std::string indent(head.size() + c.name.size() + 1, ' ');
    std::string text;
    for (size_t f = 0; f < c.forms.size(); ++f) {
        std::string line = (f == 0 ? head : std::string(head.size(), ' ')) + c.name;
        for (const std::string& p : pieces(c.forms[f], 1u << f, rows)) {
            // A piece goes on the next line where it would pass the last
            // column, unless the line holds nothing of its own yet.
            if (line.size() + 1 + p.size() >= kColumns && line.size() > indent.size()) {
                text += line + "\n";
                line = indent.substr(0, indent.size() - 1);
            }
            line += " " + p;
        }
        text += line + "\n";
    }
    return text;
}

void help(const Command& c, const std::vector<Shown>& rows, std::FILE* out) {
    std::fputs(usage(c, rows).c_str(), out);
    if (!c.about.empty()) std::fprintf(out, "\n%s", c.about.c_str());
    std::fputc('\n', out);
    size_t width = 0;
    for (const Shown& r : rows)
        width = std::max(width, r.name.size() + (r.value.empty() ? 0 : r.value.size() + 1));
    for (const Shown& r : rows) {
        const std::string left = r.name + (r.value.empty() ? "" : " " + r.value);
        const std::string fallback = r.fallback.empty() ? "" : " (" + r.fallback + ")";
        const std::string text = r.help + fallback;
        // A help that would pass the last column goes under its option.
        if (2 + width + 2 + text.size() < kColumns)
            std::fprintf(out, "  %-*s  %s\n", static_cast<int>(width), left.c_str(), text.c_str());
        else
            std::fprintf(out, "  %s\n        %s\n", left.c_str(), text.c_str());
    }
    if (!c.after.empty()) std::fprintf(out, "\n%s", c.after.c_str());
}

int refuse(const Command& c, const std::vector<Shown>& rows, std::FILE* err,
           const std::string& why) {
    std::fprintf(err, "%s: %s\n%s", c.name.c_str(), why.c_str(), usage(c, rows).c_str());
    return 2;
}

size_t named(const std::vector<Shown>& rows, const std::string& word, std::string* value,
             bool* inlineValue) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& name = rows[i].name;
        *inlineValue = !rows[i].value.empty() && word.rfind(name + "=", 0) == 0;
        if (word == name || *inlineValue) {
            if (*inlineValue) *value = word.substr(name.size() + 1);
            return i;
        }
    }
    *inlineValue = false;
    return rows.size();
}

std::string quoted(const Command& c, const std::string& word) { return c.quote + word + c.quote; }

}  // namespace cli
