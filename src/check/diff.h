#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/value_match.h"

namespace slt {

// The block that follows the want and got lines of a mismatch, every line starting with six
// spaces, joined by line feeds (none at the end). First the counts ("want 3 values, got 6
// (2 per row)"); then, when both sides hold whole rows of `width` values, a row-wise diff in
// the manner of `diff -u` (one unchanged row of context beside a change, "-" for rows only
// wanted, "+" for rows only got, a "@@" line opening each hunk, values joined by " | "), at
// most 20 lines and then how many more rows differ; otherwise the first position where the
// lists differ, both values quoted.
std::string mismatchDiff(std::span<const std::string_view> want, std::span<const std::string> got,
                         std::size_t width, ValueMatch match = valueMatches);

// A value as a diff row shows it: quoted when it is empty, has white space at either end,
// holds " | " or a control character; else as it is.
std::string diffValue(std::string_view v);

}  // namespace slt
