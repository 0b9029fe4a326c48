#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace slt {

// Renders one value by its column's type letter: "I" integer, "R" real (three significant
// digits), any other letter text. Never fails.
std::string formatValue(const Value& v, char colType);

// Renders every value of the response's rows, row-major; the letter of position i is
// typeStr[i], or 'T' past its end.
std::vector<std::string> formatResults(const QueryResponse& resp, std::string_view typeStr);

// The pieces of the renderings, exposed for reuse and for the tests.

// Truncates toward zero, saturating at the ends of the int64 range (infinities included);
// not-a-number gives 0.
std::int64_t doubleToInt(double d);

// An optional '+' or '-' and one or more decimal digits, nothing else, within the int64
// range.
std::optional<std::int64_t> parseIntText(std::string_view s);

// The whole text as a floating-point number: decimal with optional fraction and exponent,
// hexadecimal ("0x", digits, optional fraction, mandatory 'p' exponent), or "inf",
// "infinity", "nan" in any letter case; optional sign; '_' only between two digits.
// Values beyond the double range do not parse; values too small for it give the nearest
// double (zero or a subnormal).
std::optional<double> parseDoubleText(std::string_view s);

// Three significant digits, ties to even; scientific when the exponent is below -4 or at
// least 3 ("1.23e+03", "0.000123", "NaN", "+Inf", "-0").
void appendRealForm(std::string& out, double d);
std::string realForm(double d);

// The shortest digits that read back as the same double; scientific when the exponent is
// below -4 or at least 6 ("123456.7", "1.2345675e+06", "1e-05").
void appendShortestForm(std::string& out, double d);
std::string shortestForm(double d);

// The generic text form: "[1 2 3]", "map[a:1 b:x]", "<nil>", "true", date-times as
// "2024-01-02 03:04:05.5 +0100 CET". Nesting of any depth is rendered without recursion.
void appendGenericForm(std::string& out, const Value& v);
std::string genericForm(const Value& v);

}  // namespace slt
