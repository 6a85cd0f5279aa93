#include "labels.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace labels {

const std::vector<Notice>& everyNotice() {
    static const std::vector<Notice> all = {kHydraNotice, kSrunNotice, kSallocNotice,
                                            kOpenMpiNotice};
    return all;
}

namespace {

// Digits at `at`, as a number; `at` moves past them. False when none, or
// more than a rank can be.
bool digits(const std::string& s, size_t* at, size_t* value) {
    const size_t from = *at;
    while (*at < s.size() && std::isdigit(static_cast<unsigned char>(s[*at]))) ++*at;
    // Seven digits keep the value at or below 9999999, so strtoul cannot overflow. `at` has moved
    // even on failure, so the callers give up at once.
    if (*at == from || *at - from > 7) return false;
    *value = std::strtoul(s.c_str() + from, nullptr, 10);
    return true;
}

// Each form's label at `at`: its length, or 0 where there is none.
size_t hydra(const std::string& s, size_t at, Label* l) {
    const size_t from = at;
    if (at >= s.size() || s[at] != '[') return 0;
    ++at;
    // digits() stops at the end of the text at the latest, so compare() gets no position past it,
    // which would throw. "[12] x" gives rank 12 and length 5.
    if (!digits(s, &at, &l->rank) || s.compare(at, 2, "] ") != 0) return 0;
    return at + 2 - from;
}

size_t srun(const std::string& s, size_t at, Label* l) {
    const size_t from = at;
    while (at < s.size() && s[at] == ' ') ++at;
    // The padding counts towards the length: " 3: hi" gives rank 3 and length 4.
    if (!digits(s, &at, &l->rank) || s.compare(at, 2, ": ") != 0) return 0;
    return at + 2 - from;
}

size_t openmpi(const std::string& s, size_t at, Label* l) {
    const size_t from = at;
    size_t job = 0;
    if (at >= s.size() || s[at] != '[') return 0;
    ++at;
    if (!digits(s, &at, &job) || at >= s.size() || s[at] != ',') return 0;
    ++at;
    if (!digits(s, &at, &l->rank)) return 0;
    static const std::string out = "]<stdout>:", err = "]<stderr>:";
    if (s.compare(at, out.size(), out) == 0)
        l->err = false;
    else if (s.compare(at, err.size(), err) == 0)
        l->err = true;
    else
        return 0;
    // Both tags are ten characters long, so one size serves either. "[7,3]<stdout>: x" gives rank
    // 3 and length 15, the space included.
    at += out.size();
    l->spaced = at < s.size() && s[at] == ' ';
    return at + (l->spaced ? 1 : 0) - from;
}

// The forms, a row each: the form, and the reader of its label. A new
// form is a row (and its value of Form).
struct FormRow {
    Form form;
    size_t (*read)(const std::string& s, size_t at, Label* l);
};
const std::vector<FormRow>& everyFormRow() {
    static const std::vector<FormRow> rows = {
        {Form::Hydra, hydra},
        {Form::Srun, srun},
        {Form::OpenMpi, openmpi},
    };
    return rows;
}

}  // namespace

const std::vector<Form>& everyForm() {
    static const std::vector<Form> all = [] {
        std::vector<Form> v;
        for (const FormRow& r : everyFormRow()) v.push_back(r.form);
        return v;
    }();
    return all;
}

bool labelAt(const std::string& text, size_t at, const std::vector<Form>& forms, Label* label) {
    for (const Form f : forms) {
        Label l;
        l.form = f;
        const auto row = std::find_if(everyFormRow().begin(), everyFormRow().end(),
                                      [f](const FormRow& r) { return r.form == f; });
        const size_t n = row != everyFormRow().end() ? row->read(text, at, &l) : 0;
        if (n == 0) continue;
        l.length = n;
        *label = l;
        return true;
    }
    return false;
}

Reader::Reader(std::vector<Form> forms, std::vector<Notice> notices)
    : forms_(std::move(forms)), notices_(std::move(notices)) {}

void Reader::learn(const std::string& text, size_t at, Label* label) {
    if (label->form != Form::OpenMpi) return;
    if (!label->spaced && at + label->length < text.size()) openMpiBare_ = true;
    // Before a bare tag has been seen, "[7,3]<stdout>: x" has length 15 and text "x"; afterwards
    // it has length 14 and text " x". Labels already handled are not revised.
    if (label->spaced && openMpiBare_) {
        label->spaced = false;
        --label->length;
    }
}

bool Reader::noticeIn(const std::string& text, size_t* at, size_t* held) const {
    Label label;
    const size_t start = labelAt(text, 0, forms_, &label) ? label.length : 0;
    *at = *held = std::string::npos;
    for (const Notice& n : notices_) {
        const size_t length = std::strlen(n.mark);
        // Its own line, labelled or not: nothing of a rank's is held.
        if (text.compare(0, length, n.mark) == 0 || text.compare(start, length, n.mark) == 0) {
            *at = text.compare(0, length, n.mark) == 0 ? 0 : start;
            *held = 0;
            return true;
        }
        const size_t inside = n.withinLine ? text.find(n.mark) : std::string::npos;
        if (inside < *at) *at = *held = inside;
    }
    return *at != std::string::npos;
}

void Reader::line(const std::string& text, const Sink& out) {
    size_t notice = 0, held = 0;
    if (noticeIn(text, &notice, &held)) {
        // The notice runs to its own newline; what came before it inside a
        // line waits for the rest of that line. A piece held already, which
        // a second notice followed before its rest came, is given out
        // unfinished.
        if (held > 0) {
            if (!splitStart_.empty()) finishSplit(out);
            splitStart_ = text.substr(0, held);
        }
        out({Item::Kind::Notice, 0, false, text.substr(notice)});
        return;
    }
    std::string whole = splitStart_ + text;
    splitStart_.clear();
    Label label;
    if (!labelAt(whole, 0, forms_, &label)) {
        out({Item::Kind::Unlabelled, 0, false, whole});
        return;
    }
    learn(whole, 0, &label);
    size_t rank = label.rank;
    bool err = label.err;
    std::string rest = whole.substr(label.length);
    if (label.form == Form::OpenMpi) {
        // Each label after the first ends the piece before it, which the
        // same rank's next piece continues.
        static const std::vector<Form> pieces = {Form::OpenMpi};
        size_t at = 0;
        while ((at = rest.find('[', at)) != std::string::npos) {
            Label next;
            if (!labelAt(rest, at, pieces, &next)) {
                ++at;
                continue;
            }
            learn(rest, at, &next);
            unfinished_[rank] += rest.substr(0, at);
            rank = next.rank;
            err = next.err;
            rest.erase(0, at + next.length);
            at = 0;
        }
        const auto piece = unfinished_.find(rank);
        if (piece != unfinished_.end()) {
            rest.insert(0, piece->second);
            unfinished_.erase(piece);
        }
    }
    out({Item::Kind::Line, rank, err, rest});
}

void Reader::finishSplit(const Sink& out) {
    Label label;
    const bool labelled = labelAt(splitStart_, 0, forms_, &label);
    out({Item::Kind::Unfinished, labelled ? label.rank : 0, labelled && label.err, splitStart_});
    splitStart_.clear();
}

void Reader::finish(const Sink& out) {
    if (!splitStart_.empty()) finishSplit(out);
    for (const auto& [rank, piece] : unfinished_) out({Item::Kind::Unfinished, rank, false, piece});
    unfinished_.clear();
}

}  // namespace labels
