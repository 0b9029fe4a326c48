#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace slt::path {

// Lexical clean-up: repeated "/" and "." elements removed, an element followed by ".."
// removed with it, ".." at the root dropped, no trailing "/"; the empty path is ".".
std::string clean(std::string_view p);

// `a` and `b` joined with "/" and cleaned.
std::string join(std::string_view a, std::string_view b);

// `target` relative to `base`, lexically; none when one is absolute and the other is not,
// or when `base` would have to climb out through "..".
std::optional<std::string> rel(std::string_view base, std::string_view target);

// The last element, once trailing "/" are removed ("/" for the root, "." for empty).
std::string base(std::string_view p);

}  // namespace slt::path
