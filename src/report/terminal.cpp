/*
 * Builds what the terminal shows during and after a run: a live progress line redrawn in place
 * after each judged record, a status line per finished script, an "error in" line on the error
 * stream for a script that could not be read, and the closing summary followed by the first
 * failures. TerminalSink receives these events and writes each piece with writeAll to its output
 * or error descriptor. The text builders are pure functions of the run totals and a TerminalLook,
 * so colour and the erase prefix switch off through its two flags. FailureList gathers failure
 * lines while records are judged, and they are written only when the run ends, after the summary.
 */
#include "report/terminal.h"

#include <unistd.h>

#include <cstring>

#include "common/io.h"
#include "common/text.h"
#include "report/columns.h"
#include "report/format.h"

namespace slt {

using std::chrono::nanoseconds;

namespace {

// The colour sequences in use; all empty without colour.
struct Palette {
    std::string_view green, red, yellow, cyan, dim, bold, reset;
};
constexpr Palette kColors{term::kGreen, term::kRed,  term::kYellow, term::kCyan,
                          term::kDim,   term::kBold, term::kReset};
constexpr Palette kPlain{};

// With colour off, every field of kPlain is an empty view, so the builders append colour fields
// unconditionally and need no checks of their own.
const Palette& paletteOf(const TerminalLook& look) {
    return look.color ? kColors : kPlain;
}

// What starts a line that replaces the live line; nothing when there is no live line.
std::string_view eraseOf(const TerminalLook& look) {
    return look.progress ? term::kRedraw : std::string_view();
}

// Columns kept for the display name in the live line: padded to this without a width, handed to
// fitLiveLine with one.
constexpr std::size_t kProgressNameWidth = 40;

// "1 script", "3 scripts".
std::string scriptCount(std::int64_t n) {
    // Only exactly 1 is singular: 0 gives "0 scripts".
    return std::to_string(n) + (n == 1 ? " script" : " scripts");
}

}  // namespace

std::string progressLine(const RunTotals& r, std::string_view currentFile, nanoseconds elapsed,
                         const TerminalLook& look, std::size_t width) {
    const Palette& c = paletteOf(look);
    const std::string rel = displayName(currentFile, look.nameRoot);
    const double secs = toSeconds(elapsed);
    const std::string elapsedStr = durationText(roundDuration(elapsed, std::chrono::seconds(1)));

    std::string etaStr = "eta --";
    // Before any script is done the rate would be zero, so "eta --" stays. Example: 4 of 10
    // scripts done in 8 s gives a rate of 0.5 per second, and 6 / 0.5 = 12 s, that is 12e9 ns.
    if (r.filesDone > 0) {
        const double rate = static_cast<double>(r.filesDone) / secs;
        const double etaNs = static_cast<double>(r.total - r.filesDone) / rate * 1e9;
        const nanoseconds eta = truncateToNs(etaNs);
        etaStr = "eta " + durationText(roundDuration(eta, std::chrono::seconds(1)));
    }

    // The pass rate counts judged records only, skips excluded. Example: 9 passed and 1 failed
    // gives 90.0%, yellow; any lower rate with a failure is red; no failure is green, even at 0.0%
    // when nothing was judged.
    const std::int64_t n = r.passed + r.failed;
    const double pct = n > 0 ? static_cast<double>(r.passed) * 100 / static_cast<double>(n) : 0;
    const std::string_view color = r.failed == 0 ? c.green : pct >= 90 ? c.yellow : c.red;
    std::string rateStr(color);
    rateStr += fixedText(pct, 1);
    rateStr += '%';
    rateStr += c.reset;

    // Throughput needs elapsed time to divide by; at zero seconds the placeholder stays.
    std::string throughputStr = "-- q/s";
    if (secs > 0) {
        throughputStr = throughputText(static_cast<double>(n) / secs, 1);
    }

    // The redraw always starts the line, with or without colour.
    std::string head(term::kRedraw);
    head += c.dim;
    head += '[';
    // The script in progress is not yet counted in filesDone, so one is added to number it from 1.
    head += std::to_string(r.filesDone + 1);
    head += '/';
    head += std::to_string(r.total);
    head += ']';
    head += c.reset;
    head += ' ';

    std::string tail = "  ";
    tail += rateStr;
    tail += "  pass=";
    text::appendPadded(tail, std::to_string(r.passed), 6);
    tail += ' ';
    tail += c.red;
    tail += "fail=";
    text::appendPadded(tail, std::to_string(r.failed), 5);
    tail += c.reset;
    tail += " skip=";
    text::appendPadded(tail, std::to_string(r.skipped), 5);
    tail += "  ";
    tail += elapsedStr;
    tail += " / ";
    tail += etaStr;
    tail += "  ";
    tail += c.cyan;
    tail += throughputStr;
    tail += c.reset;

    // A width of 0 pads the name to kProgressNameWidth and leaves the line uncut.
    if (width > 0) return fitLiveLine(head, rel, kProgressNameWidth, tail, width, c.reset);
    std::string line = std::move(head);
    text::appendPadded(line, rel, kProgressNameWidth);
    line += tail;
    return line;
}

std::string statusLine(const RunTotals& r, std::string_view path, std::int64_t newFails,
                       const TerminalLook& look) {
    const Palette& c = paletteOf(look);
    // The erase prefix, empty without progress, makes this line overwrite the live line. The
    // closing line feed lets the next live line start below it.
    std::string line(eraseOf(look));
    line += c.dim;
    line += '[';
    line += std::to_string(r.filesDone);
    line += '/';
    line += std::to_string(r.total);
    line += ']';
    line += c.reset;
    line += ' ';
    // The name is padded to 52 columns so that "ok" and "FAILED" line up across scripts.
    text::appendPadded(line, displayName(path, look.nameRoot), 52);
    line += ' ';
    if (newFails == 0) {
        line += c.green;
        line += "ok";
    } else {
        line += c.red;
        line += std::to_string(newFails);
        line += " FAILED";
    }
    line += c.reset;
    line += '\n';
    return line;
}

std::string summaryText(const RunTotals& r, nanoseconds elapsed, std::string_view logPath,
                        const TerminalLook& look, int stopSignal) {
    const Palette& c = paletteOf(look);
    const std::int64_t n = r.passed + r.failed;
    // The time is rounded to milliseconds before seconds are taken, so the shown time and the
    // throughput rest on the same value.
    const nanoseconds rounded = roundDuration(elapsed, std::chrono::milliseconds(1));
    const double secs = toSeconds(rounded);
    const double pct = n >= 1 ? static_cast<double>(r.passed) * 100 / static_cast<double>(n) : 0;

    std::string qpsStr;
    // With no time or no judged records, qpsStr stays empty and the "thru:" line ends after its
    // label.
    if (secs > 0 && n > 0) {
        qpsStr = throughputText(static_cast<double>(n) / secs, 2);
    }

    // The erase sequence stands alone (no line feed): it wipes the last progress line.
    std::string out(eraseOf(look));
    out += c.bold;
    out += "--- Summary ---";
    out += c.reset;
    out += '\n';

    out += "passed:  ";
    out += c.green;
    out += std::to_string(r.passed);
    out += '/';
    out += std::to_string(n);
    out += " (";
    out += fixedText(pct, 1);
    out += "%)";
    out += c.reset;
    out += '\n';

    out += "failed:  ";
    out += r.failed > 0 ? c.red : c.dim;
    out += std::to_string(r.failed);
    out += c.reset;
    out += '\n';

    out += "skipped: ";
    out += std::to_string(r.skipped);
    out += '\n';

    out += "time:    ";
    out += durationText(rounded);
    out += '\n';

    out += "thru:    ";
    out += c.cyan;
    out += qpsStr;
    out += c.reset;
    out += '\n';

    // The log path is worth naming only when a failure was written to it.
    if (r.failed > 0 && !logPath.empty()) {
        out += "log:     ";
        out += c.cyan;
        out += logPath;
        out += c.reset;
        out += '\n';
    }
    if (stopSignal != 0) {
        // Scripts that never started; the one cut short by the signal is not counted.
        const std::int64_t notRun = r.total - r.started - r.unreadable;
        // Example: a total of 10, 6 started and 1 unreadable gives 10 - 6 - 1 = 3, printed as "3
        // scripts not run".
        out += "interrupted: " + signalName(stopSignal) + ", " + scriptCount(notRun) + " not run\n";
    }
    if (r.unreadable > 0) out += "unreadable: " + scriptCount(r.unreadable) + " (see above)\n";
    return out;
}

std::string signalName(int signo) {
    // sigabbrev_np gives the name without its "SIG" prefix, or null for a number it has no name
    // for.
    const char* abbrev = ::sigabbrev_np(signo);
    if (abbrev == nullptr) return "signal " + std::to_string(signo);
    return std::string("SIG") + abbrev;
}

void FailureList::add(const Record& rec, std::string_view message) {
    // Once kFailuresShown lines are kept, each later failure only counts toward the "and N more"
    // line.
    if (shown_.size() == kFailuresShown) {
        ++more_;
        return;
    }
    // With no line feed, find returns npos and substr keeps the whole message.
    const std::string_view first = message.substr(0, message.find('\n'));
    shown_.push_back("  " + std::string(rec.file) + ":" + std::to_string(rec.line) + ": " +
                     std::string(first) + "\n");
}

std::string FailureList::text(std::string_view logPath) const {
    if (shown_.empty()) return {};
    std::string out = "failures:\n";
    for (const std::string& line : shown_)
        out += line;
    if (more_ > 0) {
        out += "  \u2026 and " + std::to_string(more_) + " more in " + std::string(logPath) + "\n";
    }
    return out;
}

LineWidth terminalLineWidth(int fd) {
    // Not a terminal: the empty function makes TerminalSink use width 0, so lines are never cut.
    if (::isatty(fd) == 0) return {};
    // A terminal whose width is not known (0) leaves the line whole.
    return [fd] {
        const std::size_t cols = terminalColumns(fd);
        // Widths of 0 and 1 are kept as they are, because 1 - 1 would become 0, which means no
        // limit.
        return cols > 1 ? cols - 1 : cols;
    };
}

void TerminalSink::recordJudged(const JudgedRecord& r, const Moment& m) {
    // Under -log '' the failure entries are on standard output already.
    if (!r.verdict.passed && !logPath_.empty()) failures_.add(r.record, r.verdict.message);
    // Failures are collected even with progress off; only the redraw is skipped.
    if (!look_.progress) return;
    // The width is read anew before each redraw, so a resized terminal takes effect on the next
    // line.
    const std::size_t width = width_ ? width_() : 0;
    writeAll(outFd_, progressLine(m.totals, r.script.path, m.elapsed, look_, width));
}

void TerminalSink::scriptEnded(const EndedScript& e, const Moment& m) {
    switch (e.how) {
        case ScriptEnd::Finished:
            // The status line takes this script's own failures from e.totals but the run's
            // position from m.totals.
            writeAll(outFd_, statusLine(m.totals, e.script.path, e.totals.failed, look_));
            break;
        case ScriptEnd::Unreadable:
            // A null error leaves the line ending right after the colon.
            writeAll(errFd_, "error in " + std::string(e.script.path) + ": " +
                                 (e.error != nullptr ? e.error->text() : std::string()) + "\n");
            break;
        case ScriptEnd::CutShort:
        case ScriptEnd::Interrupted:
            break;  // no status line: its records were not done
    }
}

bool TerminalSink::runEnded(const Moment& m) {
    // The failure list follows the summary; under an empty log path no failures were added, so its
    // text is empty.
    writeAll(outFd_, summaryText(m.totals, m.elapsed, logPath_, look_, m.signal) +
                         failures_.text(logPath_));
    return true;
}

}  // namespace slt
