// The key to a private X server: a file of one MIT-MAGIC-COOKIE-1 entry
// for any display of this host, as Xauthority files hold them, so that the
// server admits only the clients that have it (the wrapper and its
// program), not every user of the machine.
#pragma once

#include <string>

namespace batch {

// Writes a new file readable by its owner alone, with a cookie fresh from
// the kernel's random source. False, with why in `*why`, when it cannot.
bool writeCookieFile(const std::string& path, std::string* why);

}  // namespace batch
