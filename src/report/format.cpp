/*
 * Turns spans and rates into the short texts the reports print, and keeps arithmetic on spans
 * within the 64-bit nanosecond range: conversions clamp at its ends, rounding saturates, and
 * negating the smallest count goes through unsigned arithmetic. durationText expects a span
 * already rounded by roundDuration, since every leftover nanosecond shows as a digit.
 */
#include "report/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "common/path.h"

namespace slt {

namespace {

using std::chrono::nanoseconds;

// Appends the decimal digits of the fraction `frac` (in units of 10^-`digits`), without
// trailing zeros, after a point; nothing when `frac` is zero.
void appendFraction(std::string& out, std::int64_t frac, int digits) {
    if (frac == 0) return;
    // Each trailing zero dropped shortens the digit count too: frac 500000 with 6 digits becomes 5
    // with 1 digit, giving ".5".
    while (frac % 10 == 0) {
        frac /= 10;
        --digits;
    }
    std::string d = std::to_string(frac);
    out.push_back('.');
    // The leading zeros restore the place value: frac 1200 with 6 digits becomes 12 in 4 digits,
    // giving ".0012".
    out.append(static_cast<std::size_t>(digits) - d.size(), '0');
    out.append(d);
}

}  // namespace

nanoseconds truncateToNs(double ns) {
    if (std::isnan(ns)) return nanoseconds::zero();
    // A double at or beyond 2^63 cannot be converted to int64 without undefined behaviour, so it
    // clamps to the ends of the range.
    constexpr double kLimit = 9.2233720368547758e18;  // 2^63
    if (ns >= kLimit) return nanoseconds::max();
    if (ns <= -kLimit) return nanoseconds::min();
    return nanoseconds(static_cast<std::int64_t>(ns));
}

std::string fixedText(double v, int decimals) {
    char buf[400];  // room for the largest double with a few decimals
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) return "?";
    return std::string(buf, res.ptr);
}

double toSeconds(nanoseconds d) {
    // Whole seconds and the rest apart, so large spans keep their nanoseconds.
    const std::int64_t whole = d.count() / 1'000'000'000;
    const std::int64_t rest = d.count() % 1'000'000'000;
    return static_cast<double>(whole) + static_cast<double>(rest) / 1e9;
}

std::string displayName(std::string_view p, std::string_view root) {
    if (!root.empty()) {
        auto r = path::rel(root, p);
        const bool inside = r && *r != "." && *r != ".." && !r->starts_with("../");
        if (inside) return *std::move(r);
    }
    return path::clean(p);
}

nanoseconds roundDuration(nanoseconds d, nanoseconds unit) {
    if (unit.count() <= 0) return d;
    if (d.count() < 0) return -roundDuration(-d, unit);
    const std::int64_t v = d.count();
    const std::int64_t m = unit.count();
    const std::int64_t r = v % m;
    // Example: v 1500 and m 1000 give r 500; r < m - r is false, so the value rounds up to 2000.
    if (r < m - r) return nanoseconds(v - r);  // 2r < m, written without overflow
    const std::int64_t up = m - r;
    if (v > std::numeric_limits<std::int64_t>::max() - up) return nanoseconds::max();
    return nanoseconds(v + up);
}

std::string durationText(nanoseconds d) {
    std::int64_t v = d.count();
    if (v == 0) return "0s";
    std::string out;
    std::uint64_t u;
    if (v < 0) {
        out.push_back('-');
        // Negating v + 1 and then adding one in unsigned arithmetic keeps -INT64_MIN out of signed
        // arithmetic.
        u = static_cast<std::uint64_t>(-(v + 1)) + 1;  // also for the smallest value
    } else {
        u = static_cast<std::uint64_t>(v);
    }
    constexpr std::uint64_t kMs = 1'000'000, kSec = 1'000 * kMs, kMin = 60 * kSec,
                            kHour = 60 * kMin;
    if (u < kSec) {
        out.append(std::to_string(u / kMs));
        appendFraction(out, static_cast<std::int64_t>(u % kMs), 6);
        out.append("ms");
        return out;
    }
    if (u >= kHour) {
        out.append(std::to_string(u / kHour));
        out.push_back('h');
    }
    // Minutes are written whenever the span reaches one, so exactly one hour shows as "1h0m0s".
    if (u >= kMin) {
        out.append(std::to_string(u % kHour / kMin));
        out.push_back('m');
    }
    out.append(std::to_string(u % kMin / kSec));
    appendFraction(out, static_cast<std::int64_t>(u % kSec), 9);
    out.push_back('s');
    return out;
}

std::string throughputText(double qps, int decimals) {
    if (qps >= 1'000'000) return fixedText(qps / 1'000'000, decimals) + "M q/s";
    if (qps >= 1'000) return fixedText(qps / 1'000, decimals) + "k q/s";
    // Below a thousand the rate is always shown without decimals, whatever `decimals` says.
    return fixedText(qps, 0) + " q/s";
}

}  // namespace slt
