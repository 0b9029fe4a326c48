#include "check/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>
#include <utility>

namespace slt {

namespace {

constexpr std::int64_t kIntMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kIntMin = std::numeric_limits<std::int64_t>::min();
// 2^63, exactly representable as a double.
constexpr double kTwoPow63 = 9223372036854775808.0;

bool isDec(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Reads the exponent written by to_chars ("+05", "-324") starting at its sign.
int readExponent(const char* p, const char* end) {
    bool neg = *p == '-';
    int e = 0;
    std::from_chars(p + 1, end, e);
    return neg ? -e : e;
}

// Lays out a digit string (no leading zero unless it is "0") whose first digit has the
// power of ten `e`: scientific when e < -4 or e >= sciFrom, fixed otherwise.
void layoutDigits(std::string& out, std::string_view digits, int e, int sciFrom) {
    if (e < -4 || e >= sciFrom) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits.substr(1));
        }
        out += 'e';
        out += e < 0 ? '-' : '+';
        appendZeroPadded(out, e < 0 ? -e : e, 2);
        return;
    }
    if (e < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-e - 1), '0');
        out.append(digits);
        return;
    }
    auto intLen = static_cast<std::size_t>(e) + 1;
    if (digits.size() <= intLen) {
        out.append(digits);
        out.append(intLen - digits.size(), '0');
    } else {
        out.append(digits.substr(0, intLen));
        out += '.';
        out.append(digits.substr(intLen));
    }
}

// Not-a-number and the infinities, shared by the real and the shortest forms. Returns
// false for finite values.
bool appendNonFinite(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(d)) {
        out += d > 0 ? "+Inf" : "-Inf";
        return true;
    }
    return false;
}

bool equalsAsciiNoCase(std::string_view s, std::string_view lowerWord) {
    if (s.size() != lowerWord.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerWord[i]) return false;
    }
    return true;
}

// Scans a run of digits starting at `i`, allowing a '_' only with a digit on either side.
// Calls onDigit(c) for every digit. Returns the position after the run.
template <class IsDigit, class OnDigit>
std::size_t scanDigits(std::string_view s, std::size_t i, IsDigit isDigit, OnDigit onDigit,
                       bool& sawUnderscore) {
    const std::size_t start = i;
    while (i < s.size()) {
        char c = s[i];
        if (isDigit(c)) {
            onDigit(c);
            ++i;
        } else if (c == '_' && i > start && isDigit(s[i - 1]) && i + 1 < s.size() &&
                   isDigit(s[i + 1])) {
            sawUnderscore = true;
            ++i;
        } else {
            break;
        }
    }
    return i;
}

// Reads decimal exponent digits starting at `i`, saturating far beyond any exponent that
// matters. Returns the position after them, or npos when there is no digit.
std::size_t scanExponent(std::string_view s, std::size_t i, std::int64_t& exp,
                         bool& sawUnderscore) {
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    constexpr std::int64_t kCap = 1'000'000'000'000;
    std::int64_t value = 0;
    std::size_t ndigits = 0;
    std::size_t end = scanDigits(
        s, i, isDec,
        [&](char c) {
            ++ndigits;
            if (value < kCap) value = value * 10 + (c - '0');
        },
        sawUnderscore);
    if (ndigits == 0) return std::string_view::npos;
    exp = neg ? -value : value;
    return end;
}

// The number part of a decimal or hexadecimal text, without sign or prefix. `magnitude` is
// an estimate of the value's power of the base's exponent (ten, or two for hexadecimal):
// the power of the first non-zero digit plus the exponent; it only has to tell values far
// beyond the double range from values far below it.
struct NumberScan {
    bool ok = false;
    bool zero = true;  // every digit of the mantissa is 0
    bool sawUnderscore = false;
    std::int64_t magnitude = 0;
};

NumberScan scanNumber(std::string_view s, bool hex) {
    NumberScan r;
    auto isDigit = hex ? isHex : isDec;
    std::int64_t intDigits = 0;
    std::int64_t digitIndex = 0;
    std::int64_t firstNonZero = -1;
    auto onDigit = [&](char c) {
        if (firstNonZero < 0 && c != '0') firstNonZero = digitIndex;
        ++digitIndex;
    };
    std::size_t i = scanDigits(s, 0, isDigit, onDigit, r.sawUnderscore);
    intDigits = digitIndex;
    if (i < s.size() && s[i] == '.') i = scanDigits(s, i + 1, isDigit, onDigit, r.sawUnderscore);
    if (digitIndex == 0) return r;
    std::int64_t exp = 0;
    const char expChar = hex ? 'p' : 'e';
    if (i < s.size() && (s[i] | 0x20) == expChar) {
        i = scanExponent(s, i + 1, exp, r.sawUnderscore);
        if (i == std::string_view::npos) return r;
    } else if (hex) {
        return r;  // the binary exponent is mandatory
    }
    if (i != s.size()) return r;
    r.ok = true;
    if (firstNonZero < 0) return r;
    r.zero = false;
    std::int64_t power = intDigits - 1 - firstNonZero;
    r.magnitude = (hex ? power * 4 : power) + exp;
    return r;
}

}  // namespace

void appendDecimal(std::string& out, std::int64_t i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, r.ptr);
}

void appendZeroPadded(std::string& out, std::int64_t n, int width) {
    std::uint64_t mag = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    if (n < 0) out += '-';
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, mag);
    for (auto len = r.ptr - buf; len < width; ++len)
        out += '0';
    out.append(buf, r.ptr);
}

std::int64_t doubleToInt(double d) {
    if (std::isnan(d)) return 0;
    if (d >= kTwoPow63) return kIntMax;
    if (d <= -kTwoPow63) return kIntMin;
    return static_cast<std::int64_t>(d);  // in range: truncates toward zero
}

std::optional<std::int64_t> parseIntText(std::string_view s) {
    std::size_t i = 0;
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return std::nullopt;
    const std::uint64_t limit = neg ? static_cast<std::uint64_t>(kIntMax) + 1 : kIntMax;
    std::uint64_t acc = 0;
    for (; i < s.size(); ++i) {
        if (!isDec(s[i])) return std::nullopt;
        auto digit = static_cast<std::uint64_t>(s[i] - '0');
        if (acc > (limit - digit) / 10) return std::nullopt;
        acc = acc * 10 + digit;
    }
    if (!neg) return static_cast<std::int64_t>(acc);
    return acc == limit ? kIntMin : -static_cast<std::int64_t>(acc);
}

std::optional<double> parseDoubleText(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if (equalsAsciiNoCase(s, "inf") || equalsAsciiNoCase(s, "infinity")) {
        return neg ? -kInf : kInf;
    }
    if (equalsAsciiNoCase(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

    const bool hex = s.size() >= 2 && s[0] == '0' && (s[1] | 0x20) == 'x';
    if (hex) s.remove_prefix(2);
    NumberScan scan = scanNumber(s, hex);
    if (!scan.ok) return std::nullopt;
    const double zero = neg ? -0.0 : 0.0;
    if (scan.zero) return zero;
    // Far outside the range: decide without converting (this also keeps absurd exponents
    // away from the converter).
    const std::int64_t overflowAt = hex ? 1100 : 400;
    const std::int64_t underflowAt = hex ? -1200 : -400;
    if (scan.magnitude > overflowAt) return std::nullopt;
    if (scan.magnitude < underflowAt) return zero;

    std::string cleaned;
    if (scan.sawUnderscore) {
        cleaned.reserve(s.size());
        for (char c : s) {
            if (c != '_') cleaned += c;
        }
        s = cleaned;
    }
    double value = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), value,
                             hex ? std::chars_format::hex : std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Either beyond the largest double or below half the smallest subnormal.
        if (scan.magnitude >= 0) return std::nullopt;
        return zero;
    }
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return neg ? -value : value;
}

void appendRealForm(std::string& out, double d) {
    if (appendNonFinite(out, d)) return;
    if (std::signbit(d)) out += '-';
    // "d.dde+XX": three correctly rounded significant digits.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific, 2);
    char digits[3] = {buf[0], buf[2], buf[3]};
    std::size_t n = 3;
    while (n > 1 && digits[n - 1] == '0')
        --n;
    layoutDigits(out, std::string_view(digits, n), readExponent(buf + 5, r.ptr), 3);
}

std::string realForm(double d) {
    std::string out;
    appendRealForm(out, d);
    return out;
}

void appendShortestForm(std::string& out, double d) {
    if (appendNonFinite(out, d)) return;
    if (std::signbit(d)) out += '-';
    // "d[.ddd]e+XX" with the shortest round-trip digits.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    char digits[24];
    std::size_t n = 0;
    const char* p = buf;
    for (; p != r.ptr && *p != 'e'; ++p) {
        if (*p != '.') digits[n++] = *p;
    }
    layoutDigits(out, std::string_view(digits, n), readExponent(p + 1, r.ptr), 6);
}

std::string shortestForm(double d) {
    std::string out;
    appendShortestForm(out, d);
    return out;
}

}  // namespace slt
