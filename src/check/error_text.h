#pragma once

#include <string_view>

#include "core/record.h"
#include "core/verdict.h"

namespace slt {

// The verdict on an error record whose SQL the server refused with `message`: a pass, unless
// `strict` asks for its text to be checked. Then the pattern on the header must be found in
// the message, and a message block must equal the message, both trimmed; otherwise it fails
// with "error mismatch" and the want and got lines. A pattern that does not compile fails it
// with the compiler's reason.
Verdict judgeRefusal(const Record& rec, std::string_view message, bool strict);

// How a text stands on a want or got line: as it is, or quoted when it holds a line break, so
// that every line of a failure entry stays indented.
std::string shownOnOneLine(std::string_view text);

}  // namespace slt
