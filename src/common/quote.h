#pragma once

#include <span>
#include <string>
#include <string_view>

namespace slt {

// A text between double quotes with backslash escapes for quotes, backslashes, control
// characters, non-printable characters and bytes that are not valid UTF-8.
std::string quote(std::string_view s);

// A list of texts as "[a b c]"; an empty list is "[]".
std::string formatList(std::span<const std::string> items);
std::string formatList(std::span<const std::string_view> items);

}  // namespace slt
