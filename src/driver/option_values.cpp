/*
 * Parses and prints option values: booleans from a fixed set of spellings, 64-bit integers with an
 * optional sign, base prefix and digit-separating underscores, and durations as text.
 * parseIntValue finds the base with takeBase and checks underscore placement with underscoresOK
 * only after the digits parsed.
 */
#include "driver/option_values.h"

#include <limits>

namespace slt {

namespace {

// Underscores may only stand between digits (a base prefix counts as a digit).
bool underscoresOK(std::string_view s) {
    // `saw` is what came last: '^' nothing yet, '0' a digit or base prefix, '_' an underscore, '!'
    // anything else. So "1_000" and "0x_FF" pass, while "_1", "1__0" and "1_" fail.
    char saw = '^';
    std::size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) i = 1;
    bool hex = false;
    if (s.size() - i >= 2 && s[i] == '0') {
        const char p = static_cast<char>(s[i + 1] | 0x20);
        if (p == 'x' || p == 'b' || p == 'o') {
            i += 2;
            saw = '0';
            hex = p == 'x';
        }
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        const char lc = static_cast<char>(c | 0x20);
        if ((c >= '0' && c <= '9') || (hex && lc >= 'a' && lc <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    return saw != '_';
}

// The base of a number's digits, taking its prefix off `s`.
unsigned takeBase(std::string_view& s) {
    // Needs a non-empty `s`. A bare leading zero means octal: "017" leaves "17" in base 8, giving
    // 15; "0x" alone drops only the "0", leaving "x", which is then no octal digit.
    if (s[0] != '0') return 10;
    if (s.size() >= 3 && (s[1] | 0x20) == 'x') {
        s.remove_prefix(2);
        return 16;
    }
    if (s.size() >= 3 && (s[1] | 0x20) == 'o') {
        s.remove_prefix(2);
        return 8;
    }
    if (s.size() >= 3 && (s[1] | 0x20) == 'b') {
        s.remove_prefix(2);
        return 2;
    }
    if (s.size() >= 2) {
        s.remove_prefix(1);
        return 8;
    }
    // A lone "0" is decimal.
    return 10;
}

}  // namespace

std::optional<bool> parseBoolValue(std::string_view s) {
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
        return false;
    }
    return std::nullopt;
}

IntError parseIntValue(std::string_view s0, std::int64_t& out) {
    if (s0.empty()) return IntError::Syntax;
    std::string_view s = s0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return IntError::Syntax;
    const unsigned base = takeBase(s);
    unsigned __int128 v = 0;
    bool sawDigit = false;
    bool sawUnderscore = false;
    for (char c : s) {
        unsigned d;
        // Underscores are skipped here and judged afterwards against the whole text, sign
        // included.
        if (c == '_') {
            sawUnderscore = true;
            continue;
        }
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
            d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        } else {
            return IntError::Syntax;
        }
        // A letter past the base is a syntax error: "0o8" and "12a" both fail.
        if (d >= base) return IntError::Syntax;
        sawDigit = true;
        v = v * base + d;
        // The accumulator is capped at 2^64, above any accepted magnitude, so long digit strings
        // cannot overflow and still end in Range.
        if (v > (static_cast<unsigned __int128>(1) << 64))
            v = static_cast<unsigned __int128>(1) << 64;
    }
    if (!sawDigit) return IntError::Syntax;
    if (sawUnderscore && !underscoresOK(s0)) return IntError::Syntax;
    const auto maxPos = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    if (!neg && v > maxPos) return IntError::Range;
    // A negative value may reach 2^63: "-9223372036854775808" passes, negated in 128 bits before
    // the narrowing.
    if (neg && v > maxPos + 1) return IntError::Range;
    out = neg ? static_cast<std::int64_t>(-static_cast<__int128>(v)) : static_cast<std::int64_t>(v);
    return IntError::None;
}

std::string durationValueText(std::chrono::nanoseconds d) {
    std::int64_t ns = d.count();
    if (ns == 0) return "0s";
    std::string out;
    if (ns < 0) {
        out = "-";
        ns = -ns;
    }
    constexpr std::int64_t kSec = 1'000'000'000;
    // Under a second, the largest of ms, µs or ns that divides exactly: 1500000ns gives "1500µs",
    // 2000000ns gives "2ms".
    if (ns < kSec) {
        const bool ms = ns % 1'000'000 == 0;
        const bool us = ns % 1'000 == 0;
        return out +
               std::to_string(ms   ? ns / 1'000'000
                              : us ? ns / 1'000
                                   : ns) +
               (ms   ? "ms"
                : us ? "\u00b5s"
                     : "ns");
    }
    const std::int64_t hours = ns / (3600 * kSec);
    const std::int64_t minutes = ns / (60 * kSec) % 60;
    const std::int64_t secs = ns / kSec % 60;
    const std::int64_t frac = ns % kSec;
    if (hours > 0) out += std::to_string(hours) + "h";
    // Minutes follow hours even when zero: one hour prints "1h0m0s".
    if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
    out += std::to_string(secs);
    if (frac != 0) {
        std::string digits = std::to_string(frac);
        // The fraction is left-padded to nine digits, then trailing zeros go: 5000000ns gives
        // "005", so 90.005s prints "1m30.005s".
        digits.insert(0, 9 - digits.size(), '0');
        while (digits.back() == '0')
            digits.pop_back();
        out += "." + digits;
    }
    return out + "s";
}

}  // namespace slt
