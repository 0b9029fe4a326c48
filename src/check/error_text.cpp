/*
 * Turns the message of a refused SQL call into a verdict for an error record: judgeRefusal checks
 * it against the record's pattern and message block, and shownOnOneLine keeps each want and got
 * text on one indented line.
 */
#include "check/error_text.h"

#include <string>

#include "common/pattern.h"
#include "common/quote.h"
#include "common/text.h"

namespace slt {

std::string shownOnOneLine(std::string_view text) {
    if (text.find_first_of("\r\n") != std::string_view::npos) return quote(text);
    return std::string(text);
}

Verdict judgeRefusal(const Record& rec, std::string_view message, bool strict) {
    // Without strict, or for a record not in error form, any refusal passes whatever its text.
    if (!strict || !rec.errorForm) return Verdict::pass();
    bool patternFailed = false;
    if (!rec.errorPattern.empty()) {
        auto pattern = Pattern::compile(std::string(rec.errorPattern));
        if (!pattern) {
            return Verdict::fail(FailureKind::Strict,
                                 "error pattern " + quote(rec.errorPattern) +
                                     " does not compile: " + pattern.error().text());
        }
        patternFailed = !pattern->matches(message);
    }
    // The got message is trimmed before comparing; the message block is compared as the record
    // holds it.
    const bool messageFailed = rec.hasErrorMessage && text::trim(message) != rec.errorMessage;
    if (!patternFailed && !messageFailed) return Verdict::pass();
    // When both checks fail, the want line shows the pattern, while both flags record their own
    // failure.
    Verdict v =
        Verdict::fail(FailureKind::ErrorMismatch,
                      "error mismatch\n    want: " +
                          shownOnOneLine(patternFailed ? rec.errorPattern : rec.errorMessage) +
                          "\n    got:  " + shownOnOneLine(message));
    v.actualError = std::string(message);
    v.errorPatternFailed = patternFailed;
    v.errorMessageFailed = messageFailed;
    return v;
}

}  // namespace slt
