#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/duration.h"

namespace slt {

// The values a command line may give, in the forms the option rules accept.

// "1", "t", "T", "TRUE", "true", "True" and the same for false.
std::optional<bool> parseBoolValue(std::string_view s);

enum class IntError { None, Syntax, Range };

// A whole number with an optional sign and base prefix (0x, 0o, 0b, or a leading 0 for
// octal); underscores may separate digits.
IntError parseIntValue(std::string_view s, std::int64_t& out);

// The duration in the same form, as the usage listing shows defaults ("2m0s", "1.5s").
std::string durationValueText(std::chrono::nanoseconds d);

}  // namespace slt
