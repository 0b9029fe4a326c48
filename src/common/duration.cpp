/*
 * Parses a signed sequence of number-and-unit terms into nanoseconds, summing in long double and
 * rounding once at the end. Each term needs at least one digit before or after an optional point,
 * and a unit.
 */
#include "common/duration.h"

#include <limits>

namespace slt {

std::optional<std::chrono::nanoseconds> parseDurationValue(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // "0", "-0" and "+0" are the only texts accepted without a unit.
    if (s == "0") return std::chrono::nanoseconds::zero();
    if (s.empty()) return std::nullopt;
    struct Unit {
        std::string_view name;
        long double ns;
    };
    static constexpr Unit kUnits[] = {{"ns", 1},   {"us", 1e3}, {"\u00b5s", 1e3}, {"\u03bcs", 1e3},
                                      {"ms", 1e6}, {"s", 1e9},  {"m", 60e9},      {"h", 3600e9}};
    long double total = 0;
    while (!s.empty()) {
        std::size_t i = 0;
        long double value = 0;
        bool digits = false;
        // `digits` is set only once a digit is consumed, so "." alone fails while ".5s" and "5.s"
        // parse.
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, digits = true)
            value = value * 10 + (s[i] - '0');
        if (i < s.size() && s[i] == '.') {
            long double scale = 0.1L;
            for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, digits = true) {
                value += (s[i] - '0') * scale;
                scale /= 10;
            }
        }
        if (!digits) return std::nullopt;
        s.remove_prefix(i);
        const Unit* unit = nullptr;
        for (const Unit& u : kUnits) {
            // "ms" before "m" and "s": the longer names come first where they share a start.
            if (s.starts_with(u.name) && (unit == nullptr || u.name.size() > unit->name.size())) {
                unit = &u;
            }
        }
        if (unit == nullptr) return std::nullopt;
        s.remove_prefix(unit->name.size());
        total += value * unit->ns;
        // Checked after every term, so a sum beyond the range fails as soon as it is reached.
        if (total > static_cast<long double>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
    }
    // Rounds half up: "1.5ns" gives 2 ns.
    const auto ns = static_cast<std::int64_t>(total + 0.5L);
    return std::chrono::nanoseconds(neg ? -ns : ns);
}

}  // namespace slt
