#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace slt {

// Whether a value of a result, as rendered, meets one expected line of its record. Every
// comparison of expected lines with values goes through here: the judge's and the diff's.
inline bool valueMatches(std::string_view want, std::string_view got) {
    return want == got;
}

// The same number of values, each meeting the expected line at its position.
inline bool valuesMatch(std::span<const std::string_view> want, std::span<const std::string> got) {
    return std::equal(want.begin(), want.end(), got.begin(), got.end(),
                      [](std::string_view w, const std::string& g) { return valueMatches(w, g); });
}

}  // namespace slt
