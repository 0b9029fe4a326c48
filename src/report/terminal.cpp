#include "report/terminal.h"

#include "common/io.h"
#include "common/text.h"
#include "report/format.h"

namespace slt {

using std::chrono::nanoseconds;

std::string progressLine(const RunTotals& r, std::string_view currentFile, nanoseconds elapsed) {
    const std::string rel = displayName(currentFile);
    const double secs = toSeconds(elapsed);
    const std::string elapsedStr = durationText(roundDuration(elapsed, std::chrono::seconds(1)));

    std::string etaStr = "eta --";
    if (r.filesDone > 0) {
        const double rate = static_cast<double>(r.filesDone) / secs;
        const double etaNs = static_cast<double>(r.total - r.filesDone) / rate * 1e9;
        const nanoseconds eta = truncateToNs(etaNs);
        etaStr = "eta " + durationText(roundDuration(eta, std::chrono::seconds(1)));
    }

    const std::int64_t n = r.passed + r.failed;
    const double pct = n > 0 ? static_cast<double>(r.passed) * 100 / static_cast<double>(n) : 0;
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

std::string statusLine(const RunTotals& r, std::string_view path, std::int64_t newFails) {
    std::string line(term::kRedraw);
    line += term::kDim;
    line += '[';
    line += std::to_string(r.filesDone);
    line += '/';
    line += std::to_string(r.total);
    line += ']';
    line += term::kReset;
    line += ' ';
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

std::string summaryText(const RunTotals& r, nanoseconds elapsed, std::string_view logPath) {
    const std::int64_t n = r.passed + r.failed;
    const nanoseconds rounded = roundDuration(elapsed, std::chrono::milliseconds(1));
    const double secs = toSeconds(rounded);
    const double pct = n >= 1 ? static_cast<double>(r.passed) * 100 / static_cast<double>(n) : 0;

    std::string qpsStr;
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

    if (r.failed > 0 && !logPath.empty()) {
        out += "log:     ";
        out += term::kCyan;
        out += logPath;
        out += term::kReset;
        out += '\n';
    }
    return out;
}

void TerminalSink::recordJudged(const JudgedRecord& r, const Moment& m) {
    writeAll(outFd_, progressLine(m.totals, r.script.path, m.elapsed));
}

void TerminalSink::scriptEnded(const EndedScript& e, const Moment& m) {
    switch (e.how) {
        case ScriptEnd::Finished:
            writeAll(outFd_, statusLine(m.totals, e.script.path, e.totals.failed));
            break;
        case ScriptEnd::Unreadable:
            writeAll(errFd_, "error in " + std::string(e.script.path) + ": " +
                                 (e.error != nullptr ? e.error->text() : std::string()) + "\n");
            break;
        case ScriptEnd::CutShort:
            break;  // no status line: its records were not done
    }
}

bool TerminalSink::runEnded(const Moment& m) {
    writeAll(outFd_, summaryText(m.totals, m.elapsed, logPath_));
    return true;
}

}  // namespace slt
