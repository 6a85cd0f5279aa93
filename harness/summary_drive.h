// The summary's half that only the tests use: timing lines read from a
// text, through the summary's own reading of a stream. Harness only.
#pragma once

#include <string>

#include "summary.h"

namespace summary {
inline namespace drive {

// Parses a whole text, as readStream reads a file that holds it.
Parsed readText(const std::string& text);

}  // namespace drive
}  // namespace summary
