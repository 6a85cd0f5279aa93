// Lines of output, for readers of what a process writes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace proc {

// The complete lines of a text (a trailing piece with no newline is left out).
std::vector<std::string> lines(const std::string& text);

}  // namespace proc
