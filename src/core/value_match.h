#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace slt {

// An expected line that matches any one value in its place, for values that change from run
// to run (under every sort mode but valuesort, where it is an ordinary value).
inline constexpr std::string_view kIgnoredValue = "<slt:ignore>";

// How one expected line is compared with one value of a result, as rendered. Every comparison
// of expected lines with values goes through one of these: the judge's and the diff's.
using ValueMatch = bool (*)(std::string_view want, std::string_view got);

// The same bytes, or the line that matches any value.
inline bool valueMatches(std::string_view want, std::string_view got) {
    return want == got || want == kIgnoredValue;
}

// The same bytes (under valuesort).
inline bool valueEquals(std::string_view want, std::string_view got) {
    return want == got;
}

// The same number of values, each meeting the expected line at its position.
inline bool valuesMatch(std::span<const std::string_view> want, std::span<const std::string> got,
                        ValueMatch match = valueMatches) {
    return std::equal(want.begin(), want.end(), got.begin(), got.end(),
                      [match](std::string_view w, const std::string& g) { return match(w, g); });
}

}  // namespace slt
