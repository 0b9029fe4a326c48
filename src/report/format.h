#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace slt {

// Terminal colours, written whatever the output is connected to.
namespace term {
inline constexpr std::string_view kGreen = "\033[32m";
inline constexpr std::string_view kRed = "\033[31m";
inline constexpr std::string_view kYellow = "\033[33m";
inline constexpr std::string_view kCyan = "\033[36m";
inline constexpr std::string_view kDim = "\033[2m";
inline constexpr std::string_view kBold = "\033[1m";
inline constexpr std::string_view kReset = "\033[0m";
// Back to the start of the line and erase it, so the line is redrawn in place.
inline constexpr std::string_view kRedraw = "\r\033[K";
}  // namespace term

// The folder whose scripts are shown relative to it when no other is said.
inline constexpr std::string_view kDefaultScriptRoot = "testdata/sqllogictest";

// The name under which a script is shown: its path relative to `root` when it lies inside
// that folder (lexically), else the path cleaned; an empty `root` holds no script.
std::string displayName(std::string_view path, std::string_view root = kDefaultScriptRoot);

// `d` rounded to a multiple of `unit`; half a unit rounds up.
std::chrono::nanoseconds roundDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds unit);

// The text of a (rounded, non-negative) span: "0s", "999ms", "1.234s", "1m2.5s", "26h0m0s".
std::string durationText(std::chrono::nanoseconds d);

// `v` with `decimals` digits after the point, correctly rounded ("%.1f" and the like).
std::string fixedText(double v, int decimals);

// A real number of nanoseconds cut toward zero, kept within the range of a span.
std::chrono::nanoseconds truncateToNs(double ns);

// A span in seconds, as a real number.
double toSeconds(std::chrono::nanoseconds d);

// Records per second as "<n> q/s", "<x>k q/s" or "<x>M q/s", the thousands and millions
// with `decimals` decimals.
std::string throughputText(double qps, int decimals);

}  // namespace slt
