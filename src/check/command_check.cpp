/*
 * Judges a finished "system" command against its record. A command that never started, was killed,
 * ended by a signal or exited non-zero fails at once, and the message shows the start of its
 * standard error. Only a command that exited with status 0 has its output compared, and only when
 * the record has expected lines. On a mismatch, both sides are listed under indented headings.
 */
#include "check/command_check.h"

#include "common/text.h"

namespace slt {

namespace {

// The lines of `out`, trimmed, trailing empty ones dropped.
std::vector<std::string_view> outputLines(std::string_view out) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    // Uses `<=` so that text after the last newline, or empty output, still yields a line:
    // "a\nb\n" gives "a", "b", "", and the empty one is dropped below.
    while (from <= out.size()) {
        std::size_t nl = out.find('\n', from);
        if (nl == std::string_view::npos) nl = out.size();
        lines.push_back(text::trim(out.substr(from, nl - from)));
        from = nl + 1;
    }
    // Only trailing empty lines go; empty lines in the middle still have to match.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// Lines under a heading, each indented so that the failure entry stays together.
void appendLines(std::string& msg, std::string_view heading, std::string_view lines) {
    msg.append("\n    ").append(heading).append(":");
    std::size_t from = 0;
    // Uses `<` here, so a trailing newline adds no empty line under the heading.
    while (from < lines.size()) {
        std::size_t nl = lines.find('\n', from);
        if (nl == std::string_view::npos) nl = lines.size();
        msg.append("\n        ").append(lines.substr(from, nl - from));
        from = nl + 1;
    }
}

std::string joined(const auto& lines) {
    std::string s;
    for (std::string_view l : lines)
        s.append(s.empty() ? "" : "\n").append(l);
    return s;
}

}  // namespace

Verdict judgeCommand(const Record& rec, const CommandResult& r) {
    if (!r.notStarted.empty())
        return Verdict::fail(FailureKind::CommandFailed, "command not started: " + r.notStarted);
    std::string msg;
    // Killed is tested before signal, so a command stopped at its deadline reports the deadline,
    // not the signal's number.
    if (r.killed) {
        msg = "command killed at its deadline of " + r.deadline;
    } else if (r.signal != 0) {
        msg = "command ended by signal " + std::to_string(r.signal);
    } else if (r.exitStatus != 0) {
        msg = "command exited with status " + std::to_string(r.exitStatus);
    }
    if (!msg.empty()) {
        // Standard error is cut to kShownErrBytes first, then trimmed on the right.
        if (!r.err.empty())
            appendLines(msg, "stderr",
                        text::trimRight(std::string_view(r.err).substr(
                            0, std::min(r.err.size(), kShownErrBytes))));
        return Verdict::fail(FailureKind::CommandFailed, msg);
    }
    // Without expected lines, the exit status alone decides.
    if (!rec.hasSeparator) return Verdict::pass();
    const std::vector<std::string_view> got = outputLines(r.out);
    // The four-iterator std::equal also requires equal lengths, so an extra or missing line fails.
    if (std::equal(got.begin(), got.end(), rec.expected.begin(), rec.expected.end()))
        return Verdict::pass();
    msg = "output mismatch";
    appendLines(msg, "expected", joined(rec.expected));
    appendLines(msg, "actual", joined(got));
    return Verdict::fail(FailureKind::CommandFailed, msg);
}

Verdict commandNotTrusted() {
    return Verdict::fail(FailureKind::NotRun,
                         "system commands run only with -trusted: the command was not run");
}

}  // namespace slt
