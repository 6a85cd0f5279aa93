// Lines of output, for readers of what a process writes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace proc {

// The complete lines of a text (a trailing piece with no newline is left out).
std::vector<std::string> lines(const std::string& text);

// For output read as it grows: hands each complete line of `text` past
// `*readUpTo` to `take`, once, and moves `*readUpTo` past it.
void readNewLines(const std::string& text, size_t* readUpTo,
                  const std::function<void(const std::string&)>& take);

}  // namespace proc
