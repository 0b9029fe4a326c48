/*
 * Turns the run's counts and clock into the text of one progress line: durations in h/m/s or ms,
 * rates with k or M suffixes, and script paths shortened for display. progressLine joins these
 * with padding and terminal colour codes, and printProgress measures the elapsed time with the
 * runner's clock and writes the line to its output.
 */
#include "report/progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "common/io.h"
#include "common/path.h"
#include "common/text.h"

namespace slt {

namespace {

using std::chrono::nanoseconds;

// Scripts are shown relative to this directory, whatever -dir says.
constexpr std::string_view kScriptRoot = "testdata/sqllogictest";

// Appends the decimal digits of the fraction `frac` (in units of 10^-`digits`), without
// trailing zeros, after a point; nothing when `frac` is zero.
void appendFraction(std::string& out, std::int64_t frac, int digits) {
    if (frac == 0) return;
    // Trailing zeros are stripped and `digits` drops with them: frac 1500 with 6 digits becomes 15
    // with 4 digits, giving ".0015"; frac 500000 gives ".5".
    while (frac % 10 == 0) {
        frac /= 10;
        --digits;
    }
    std::string d = std::to_string(frac);
    out.push_back('.');
    out.append(static_cast<std::size_t>(digits) - d.size(), '0');
    out.append(d);
}

// A real number of nanoseconds cut toward zero, kept within the range of a span.
nanoseconds truncateToNs(double ns) {
    if (std::isnan(ns)) return nanoseconds::zero();
    constexpr double kLimit = 9.2233720368547758e18;  // 2^63
    // Values at or past 2^63 in either direction would overflow the int64 cast, so they saturate
    // to the span's limits.
    if (ns >= kLimit) return nanoseconds::max();
    if (ns <= -kLimit) return nanoseconds::min();
    return nanoseconds(static_cast<std::int64_t>(ns));
}

}  // namespace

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
    // 90.25 s splits into 90 whole seconds plus 250000000 ns, giving 90.25.
    return static_cast<double>(whole) + static_cast<double>(rest) / 1e9;
}

std::string displayName(std::string_view p) {
    // An absolute path is shown by its base name only.
    if (!p.empty() && p[0] == '/') return path::base(p);
    // With a fixed relative directory, a relative path always has a relative form.
    if (auto r = path::rel(kScriptRoot, p)) return *std::move(r);
    return path::base(p);
}

nanoseconds roundDuration(nanoseconds d, nanoseconds unit) {
    if (unit.count() <= 0) return d;
    // Negative spans are rounded by their magnitude, so rounding is symmetric around zero.
    if (d.count() < 0) return -roundDuration(-d, unit);
    const std::int64_t v = d.count();
    const std::int64_t m = unit.count();
    const std::int64_t r = v % m;
    // A tie rounds up: 1.5 s in units of 1 s has r = m - r = 500 ms, so it becomes 2 s.
    if (r < m - r) return nanoseconds(v - r);  // 2r < m, written without overflow
    const std::int64_t up = m - r;
    // Rounding up past the int64 maximum saturates instead of wrapping.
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
        // Negating v + 1 and adding 1 in unsigned keeps the most negative count from overflowing.
        u = static_cast<std::uint64_t>(-(v + 1)) + 1;  // also for the smallest value
    } else {
        u = static_cast<std::uint64_t>(v);
    }
    constexpr std::uint64_t kMs = 1'000'000, kSec = 1'000 * kMs, kMin = 60 * kSec,
                            kHour = 60 * kMin;
    // Under a second the text is in milliseconds: 1500000 ns gives "1.5ms".
    if (u < kSec) {
        out.append(std::to_string(u / kMs));
        appendFraction(out, static_cast<std::int64_t>(u % kMs), 6);
        out.append("ms");
        return out;
    }
    // Minutes are always written once there are hours: 3600 s gives "1h0m0s", 90.5 s gives
    // "1m30.5s".
    if (u >= kHour) {
        out.append(std::to_string(u / kHour));
        out.push_back('h');
    }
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
    // Below a thousand the rate is a whole number, whatever `decimals` asks.
    return fixedText(qps, 0) + " q/s";
}

std::string progressLine(const Runner& r, std::string_view currentFile, nanoseconds elapsed) {
    const std::string rel = displayName(currentFile);
    const double secs = toSeconds(elapsed);
    const std::string elapsedStr = durationText(roundDuration(elapsed, std::chrono::seconds(1)));

    std::string etaStr = "eta --";
    // The estimate assumes the remaining scripts go at the average rate so far: 4 done in 20 s
    // with 10 in total gives 6 / 0.2 = 30 s; truncateToNs clamps a result too large or not a
    // number.
    if (r.filesDone > 0) {
        const double rate = static_cast<double>(r.filesDone) / secs;
        const double etaNs = static_cast<double>(r.total - r.filesDone) / rate * 1e9;
        const nanoseconds eta = truncateToNs(etaNs);
        etaStr = "eta " + durationText(roundDuration(eta, std::chrono::seconds(1)));
    }

    const std::int64_t n = r.passed + r.failed;
    // With nothing judged the rate shows 0.0%, and since nothing failed it is green.
    const double pct = n > 0 ? static_cast<double>(r.passed) * 100 / static_cast<double>(n) : 0;
    // Green with no failures, yellow while at least 90% passed, red below that.
    const std::string_view color = r.failed == 0 ? term::kGreen
                                   : pct >= 90   ? term::kYellow
                                                 : term::kRed;
    std::string rateStr(color);
    rateStr += fixedText(pct, 1);
    rateStr += '%';
    rateStr += term::kReset;

    std::string throughputStr = "-- q/s";
    if (secs > 0) {
        throughputStr = throughputText(static_cast<double>(n) / secs, 1);
    }

    std::string line(term::kRedraw);
    line += term::kDim;
    line += '[';
    // filesDone + 1 numbers the script now running, not the ones finished.
    line += std::to_string(r.filesDone + 1);
    line += '/';
    line += std::to_string(r.total);
    line += ']';
    line += term::kReset;
    line += ' ';
    text::appendPadded(line, rel, 40);
    line += "  ";
    line += rateStr;
    line += "  pass=";
    text::appendPadded(line, std::to_string(r.passed), 6);
    line += ' ';
    line += term::kRed;
    line += "fail=";
    text::appendPadded(line, std::to_string(r.failed), 5);
    line += term::kReset;
    line += " skip=";
    text::appendPadded(line, std::to_string(r.skipped), 5);
    line += "  ";
    line += elapsedStr;
    line += " / ";
    line += etaStr;
    line += "  ";
    line += term::kCyan;
    line += throughputStr;
    line += term::kReset;
    return line;
}

void printProgress(Runner& r, std::string_view currentFile, Clock::time_point start) {
    const auto elapsed = std::chrono::duration_cast<nanoseconds>(r.now() - start);
    // A clock reading before `start` is shown as zero elapsed.
    writeAll(r.outFd, progressLine(r, currentFile, std::max(elapsed, nanoseconds::zero())));
}

}  // namespace slt
