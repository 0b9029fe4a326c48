/*
 * Renders the terminal output from a Runner's counters: statusLine gives one line per finished
 * script and summaryText the end-of-run block, while the print functions send them to r.outFd.
 * Both texts begin with term::kRedraw to wipe the progress line, and every coloured part ends with
 * term::kReset.
 */
#include "report/summary.h"

#include <algorithm>

#include "common/io.h"
#include "common/text.h"
#include "report/progress.h"

namespace slt {

using std::chrono::nanoseconds;

std::string statusLine(const Runner& r, std::string_view path, std::int64_t newFails) {
    std::string line(term::kRedraw);
    line += term::kDim;
    line += '[';
    line += std::to_string(r.filesDone);
    line += '/';
    line += std::to_string(r.total);
    line += ']';
    line += term::kReset;
    line += ' ';
    // Names are padded to 52 columns so that the ok or FAILED column lines up for names up to that
    // width.
    text::appendPadded(line, displayName(path), 52);
    line += ' ';
    if (newFails == 0) {
        line += term::kGreen;
        line += "ok";
    } else {
        line += term::kRed;
        line += std::to_string(newFails);
        line += " FAILED";
    }
    line += term::kReset;
    line += '\n';
    return line;
}

void printStatusLine(Runner& r, std::string_view path, std::int64_t newFails) {
    writeAll(r.outFd, statusLine(r, path, newFails));
}

std::string summaryText(const Runner& r, nanoseconds elapsed) {
    const std::int64_t n = r.passed + r.failed;
    // Rounded once to milliseconds, so the time line and the throughput come from the same value.
    const nanoseconds rounded = roundDuration(elapsed, std::chrono::milliseconds(1));
    const double secs = toSeconds(rounded);
    // With nothing judged the percentage is 0 rather than a division by zero; 3 passed and 1
    // failed gives 75.0.
    const double pct = n >= 1 ? static_cast<double>(r.passed) * 100 / static_cast<double>(n) : 0;

    std::string qpsStr;
    // When no time elapsed or nothing was judged, qpsStr stays empty and the thru line holds only
    // its colour codes.
    if (secs > 0 && n > 0) {
        qpsStr = throughputText(static_cast<double>(n) / secs, 2);
    }

    // The erase sequence stands alone (no line feed): it wipes the last progress line.
    std::string out(term::kRedraw);
    out += term::kBold;
    out += "--- Summary ---";
    out += term::kReset;
    out += '\n';

    out += "passed:  ";
    out += term::kGreen;
    out += std::to_string(r.passed);
    out += '/';
    out += std::to_string(n);
    out += " (";
    out += fixedText(pct, 1);
    out += "%)";
    out += term::kReset;
    out += '\n';

    out += "failed:  ";
    out += r.failed > 0 ? term::kRed : term::kDim;
    out += std::to_string(r.failed);
    out += term::kReset;
    out += '\n';

    out += "skipped: ";
    out += std::to_string(r.skipped);
    out += '\n';

    out += "time:    ";
    out += durationText(rounded);
    out += '\n';

    out += "thru:    ";
    out += term::kCyan;
    out += qpsStr;
    out += term::kReset;
    out += '\n';

    // The log line appears only when something failed and a log path is set.
    if (r.failed > 0 && !r.logPath.empty()) {
        out += "log:     ";
        out += term::kCyan;
        out += r.logPath;
        out += term::kReset;
        out += '\n';
    }
    return out;
}

void printSummary(Runner& r, Clock::time_point start) {
    const auto elapsed = std::chrono::duration_cast<nanoseconds>(r.now() - start);
    // Clamped at zero in case now() reads earlier than start.
    writeAll(r.outFd, summaryText(r, std::max(elapsed, nanoseconds::zero())));
}

}  // namespace slt
