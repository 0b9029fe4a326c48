#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace slt {

// Why a record failed.
enum class FailureKind {
    None,
    CallFailed,      // the exchange itself failed: no connection, a broken answer, a deadline
    ExpectedOk,      // a statement that must succeed got an error
    ExpectedError,   // a statement that must fail succeeded
    QueryError,      // a query got an error from the server
    LabelMismatch,   // values differ from those stored earlier under the label
    HashCount,       // a hash line's count differs from the number of values
    HashMismatch,    // a hash line's digest differs
    ResultMismatch,  // expected lines differ from the values
    ErrorMismatch,   // an error record's pattern or message does not fit the error (-strict)
    Strict,          // the script breaks a rule that only -strict enforces
    Malformed,       // a form of the script that cannot be read (a word missing, too many)
    NotRun,          // nothing was sent: an unset variable, a command without -trusted
    CommandFailed,   // a "system" command failed, or its output differs
};

// The judgement of one record.
struct Verdict {
    bool passed = false;
    FailureKind kind = FailureKind::None;
    std::string message;  // the failure text; empty for a pass

    // For a query whose answer was rendered: the values in the order in which they were
    // compared (after the record's sort), whether they were compared with values stored under
    // the label by an earlier record, and whether the expected result was a hash line.
    std::vector<std::string> actual;
    bool rendered = false;
    bool againstLabel = false;
    bool againstHash = false;
    // Where, in that order, the expected lines were the one that matches any value.
    std::vector<std::size_t> ignoredAt;

    // For an error record whose text did not fit: the error's message, and what failed.
    std::string actualError;
    bool errorPatternFailed = false;
    bool errorMessageFailed = false;

    static Verdict pass() {
        Verdict v;
        v.passed = true;
        return v;
    }
    static Verdict fail(FailureKind why, std::string text) {
        Verdict v;
        v.kind = why;
        v.message = std::move(text);
        return v;
    }
};

// True when a query failed on its values (not on an error, not against a stored label): the
// failures that writing the actual values back into the script would mend.
inline bool failedOnResults(const Verdict& v) {
    return !v.passed && !v.againstLabel &&
           (v.kind == FailureKind::HashCount || v.kind == FailureKind::HashMismatch ||
            v.kind == FailureKind::ResultMismatch);
}

}  // namespace slt
