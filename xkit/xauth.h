// Xauthority files: the layout X clients read their cookies from. An entry
// is a family (a 16-bit number) and four counted fields, the address, the
// display number, the kind and the cookie, each a 16-bit big-endian length
// and its bytes.
#pragma once

#include <string>

namespace xkit {

constexpr char kCookieKind[] = "MIT-MAGIC-COOKIE-1";

// An entry of FamilyWild (0xffff) with no address and no display number,
// which serves whichever display number a server picks, for `cookie`.
std::string wildCookieEntry(const std::string& cookie);

}  // namespace xkit
