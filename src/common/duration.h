#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace slt {

// A duration as a sequence of decimal numbers, each with an optional fraction and a unit
// ("ns", "us", "µs", "ms", "s", "m", "h"), with an optional sign: "30s", "1.5h", "2h45m". A
// lone "0" is zero. None when the text does not parse or the value overflows.
std::optional<std::chrono::nanoseconds> parseDurationValue(std::string_view s);

}  // namespace slt
