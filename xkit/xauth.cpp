#include "xauth.h"

namespace xkit {

namespace {

void field(std::string* out, const std::string& bytes) {
    out->push_back(static_cast<char>((bytes.size() >> 8) & 0xff));
    out->push_back(static_cast<char>(bytes.size() & 0xff));
    *out += bytes;
}

}  // namespace

std::string wildCookieEntry(const std::string& cookie) {
    // The two 0xff bytes are the family, which has no length of its own.
    std::string entry = "\xff\xff";
    field(&entry, "");
    field(&entry, "");
    // The 18-byte kind is written as 00 12 and its text.
    field(&entry, kCookieKind);
    field(&entry, cookie);
    return entry;
}

}  // namespace xkit
