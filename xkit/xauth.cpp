/*
 * Builds and searches Xauthority bytes, with writer and reader both relying on the same big-endian
 * length before every field.
 */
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

std::string cookieIn(const std::string& bytes) {
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        at += 2;  // the family
        std::string f[4];
        for (std::string& one : f) {
            // Checked before each read, so a truncated entry yields "".
            if (at + 2 > bytes.size()) return "";
            const size_t n = static_cast<size_t>(static_cast<unsigned char>(bytes[at])) << 8 |
                             static_cast<unsigned char>(bytes[at + 1]);
            if (at + 2 + n > bytes.size()) return "";
            one = bytes.substr(at + 2, n);
            at += 2 + n;
        }
        if (f[2] == kCookieKind) return f[3];
    }
    return "";
}

}  // namespace xkit
