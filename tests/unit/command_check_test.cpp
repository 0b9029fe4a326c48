// How a "system" record is judged from how its command ended.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "check/command_check.h"

namespace slt {
namespace {

struct CommandCase {
    std::string name;
    CommandResult result;
    std::vector<std::string_view> expected;  // after "----"; none: no "----" line
    bool separator;
    std::string want;  // "" for a pass
};

// Together the cases show that output is ignored when there is no "----" line, that a nonzero
// status reports standard error one line per row indented eight spaces, and that a kill at the
// deadline names the deadline rather than the signal.
TEST(CommandCheck, ExitStatusOutputAndStandardError) {
    // Longer than 1024 characters, so the case checks that standard error is cut to its first 1024
    // bytes with no marker added.
    const std::string longErr(3000, 'e');
    const std::vector<CommandCase> cases = {
        {"exit 0, no output expected", {.out = "anything\n"}, {}, false, ""},
        {"output lines trimmed, trailing empty ones dropped",
         {.out = "  a \nb\n\n\n"},
         {"a", "b"},
         true,
         ""},
        {"no output expected after ----", {.out = "\n"}, {}, true, ""},
        {"output differs",
         {.out = "a\nc\n"},
         {"a", "b"},
         true,
         "output mismatch\n    expected:\n        a\n        b\n    actual:\n        a\n        c"},
        {"an empty line inside the output counts",
         {.out = "a\n\nb\n"},
         {"a", "b"},
         true,
         "output mismatch\n    expected:\n        a\n        b\n    actual:\n        a\n        \n"
         "        b"},
        {"exit status and standard error",
         {.exitStatus = 3, .out = "x", .err = "first\nsecond\n"},
         {},
         false,
         "command exited with status 3\n    stderr:\n        first\n        second"},
        {"only the first KiB of standard error",
         {.exitStatus = 1, .err = longErr},
         {},
         false,
         "command exited with status 1\n    stderr:\n        " + std::string(1024, 'e')},
        {"signal", {.signal = 9}, {}, false, "command ended by signal 9"},
        {"deadline",
         {.killed = true, .deadline = "2s", .signal = 9},
         {},
         false,
         "command killed at its deadline of 2s"},
        {"not started",
         {.notStarted = "no such file"},
         {},
         false,
         "command not started: no such file"},
    };
    // A fresh System record each time, so the separator and expected lines of one case never carry
    // into the next.
    for (const CommandCase& c : cases) {
        Record rec;
        rec.kind = RecordKind::System;
        rec.hasSeparator = c.separator;
        rec.expected = c.expected;
        const Verdict v = judgeCommand(rec, c.result);
        // A pass is exactly a verdict with an empty message, so passed must match want.empty() and
        // the message is then checked text for text.
        EXPECT_EQ(v.passed, c.want.empty()) << c.name;
        EXPECT_EQ(v.message, c.want) << c.name;
    }
    // commandNotTrusted takes no input, so its message is one fixed text.
    EXPECT_EQ(commandNotTrusted().message,
              "system commands run only with -trusted: the command was not run");
}

}  // namespace
}  // namespace slt
