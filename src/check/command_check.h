#pragma once

#include <string>

#include "core/record.h"
#include "core/verdict.h"

namespace slt {

// How a "system" command ended.
struct CommandResult {
    std::string notStarted{};  // why it could not be started; empty when it ran
    bool killed = false;       // killed at its deadline
    std::string deadline{};    // the deadline's text ("2s"), when killed
    int exitStatus = 0;        // its exit status, when it exited
    int signal = 0;            // the signal that ended it, when one did
    std::string out{};         // its standard output
    std::string err{};         // the start of its standard error
};

// The first bytes of standard error that a failure shows.
inline constexpr std::size_t kShownErrBytes = 1024;

// Passes when the command exited with status 0 and, when the record gives expected lines after
// "----", its output's lines, trimmed and without trailing empty lines, are those lines.
Verdict judgeCommand(const Record& rec, const CommandResult& r);

// A "system" record of a run that may not run commands.
Verdict commandNotTrusted();

}  // namespace slt
