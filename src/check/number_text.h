#pragma once

// Numbers as text, both ways: the renderings of integers and reals, and the parsing of texts
// that the integer and real column letters read as numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace slt {

// Appends the decimal digits of `i`, with a '-' in front when negative.
void appendDecimal(std::string& out, std::int64_t i);

// Appends `n` with at least `width` digits, zero-padded, with a '-' in front when negative.
void appendZeroPadded(std::string& out, std::int64_t n, int width);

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

}  // namespace slt
