#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/generic_form.h"
#include "check/number_text.h"
#include "core/value.h"

namespace slt {

// Renders one value by its column's type letter: "I" integer, "R" real (three significant
// digits), any other letter text. Never fails.
std::string formatValue(const Value& v, char colType);

// Renders every value of the response's rows, row-major; the letter of position i is
// typeStr[i], or 'T' past its end.
std::vector<std::string> formatResults(const QueryResponse& resp, std::string_view typeStr);

}  // namespace slt
