/*
 * Builds the failure verdicts of kind Strict: two fixed messages for script-level problems and
 * three per-record checks. Each check returns nullopt when the record is of another kind or the
 * rule holds, and otherwise a failure quoting the offending header or both column counts.
 */
#include "check/strict.h"

#include <string>

#include "common/text.h"

namespace slt {

Verdict unrecognisedBlock(std::string_view firstLine) {
    return Verdict::fail(FailureKind::Strict,
                         "unrecognised block: \"" + std::string(firstLine) + "\"");
}

Verdict noRecords() {
    return Verdict::fail(FailureKind::Strict, "no records");
}

std::optional<Verdict> checkStatementHeader(const Record& rec) {
    if (!rec.isStatement()) return std::nullopt;
    std::size_t pos = 0;
    (void)text::nextWord(rec.header, pos);
    const std::string_view word = text::nextWord(rec.header, pos);
    if (word == "ok" || word == "error") return std::nullopt;
    return Verdict::fail(FailureKind::Strict,
                         "unrecognised statement header: \"" + std::string(rec.header) + "\"");
}

std::optional<Verdict> checkQueryHeader(const Record& rec) {
    if (!rec.isQuery() || rec.errorForm) return std::nullopt;
    const std::vector<std::string_view> words = text::words(rec.header);
    // words[2] is the sort word; with fewer than three words there is none to check. "query IT
    // rowsort label" passes, a fifth word fails.
    const bool knownSort = words.size() < 3 || words[2] == "nosort" || words[2] == "rowsort" ||
                           words[2] == "valuesort";
    if (knownSort && words.size() <= 4) return std::nullopt;
    return Verdict::fail(FailureKind::Strict,
                         "unrecognised query header: \"" + std::string(rec.header) + "\"");
}

std::optional<Verdict> checkColumnCount(const Record& rec, const QueryResponse& resp) {
    // An error answer has no columns to compare.
    if (!rec.isQuery() || resp.Error) return std::nullopt;
    const std::size_t want = rec.typeStr.size();
    // Starting at `want` means rows that all fit leave got == want and pass.
    std::size_t got = want;
    if (resp.Rows.empty()) {
        if (resp.Columns.empty()) return std::nullopt;
        got = resp.Columns.size();
    } else {
        // Rows of different widths: the first one that does not fit is named.
        for (const Row& row : resp.Rows) {
            // With type string "IT" and rows of widths 2 then 3, got becomes 3.
            if (row.size() != want) {
                got = row.size();
                break;
            }
        }
    }
    if (got == want) return std::nullopt;
    return Verdict::fail(FailureKind::Strict,
                         "query returned " + std::to_string(got) + " columns, type string \"" +
                             std::string(rec.typeStr) + "\" has " + std::to_string(want));
}

}  // namespace slt
