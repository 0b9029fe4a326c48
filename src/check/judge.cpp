/*
 * Decides a Verdict for one record from what executing its SQL returned, doing no I/O itself.
 * judge applies strict header checks first, then handles a failed call, statements, error queries
 * and ordinary queries in that order. judgeQuery renders and sorts the values and checks them
 * against the label cache; otherwise it passes them to judgeValues for a hash line or the expected
 * lines. Failed verdicts carry the rendered values and flags a report can use.
 */
#include "check/judge.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "check/diff.h"
#include "check/error_text.h"
#include "check/render.h"
#include "check/sort.h"
#include "check/strict.h"
#include "common/hash_line.h"
#include "common/quote.h"
#include "common/text.h"

namespace slt {

namespace {

Verdict judgeStatement(const Record& rec, const QueryResponse& resp, bool strict) {
    if (rec.expectOK) {
        if (resp.Error) {
            return Verdict::fail(FailureKind::ExpectedOk,
                                 "expected ok, got error: " + resp.Error->Message);
        }
        return Verdict::pass();
    }
    // A refusal where one was expected goes on to judgeRefusal, which passes it unless strict asks
    // for its text.
    if (resp.Error) return judgeRefusal(rec, resp.Error->Message, strict);
    return Verdict::fail(FailureKind::ExpectedError, "expected error, got ok");
}

// Compares the values with the expected result: a hash line, or the expected lines.
Verdict judgeValues(const Record& rec, const std::vector<std::string>& got, std::int64_t width) {
    if (rec.expected.size() == 1) {
        // Only a single expected line can be a hash line; one that does not parse falls through to
        // an ordinary one-value comparison.
        if (const auto hash = parseHashLine(rec.expected[0])) {
            Verdict v;
            // againstHash is set on both failure kinds; a pass replaces the verdict entirely.
            v.againstHash = true;
            if (static_cast<std::int64_t>(got.size()) != hash->count) {
                v.kind = FailureKind::HashCount;
                v.message = "hash record: want " + std::to_string(hash->count) + " values got " +
                            std::to_string(got.size());
                return v;
            }
            const std::string gotHash = hashValues(got);
            if (hash->digest == gotHash) return Verdict::pass();
            v.kind = FailureKind::HashMismatch;
            v.message = "hash mismatch: want " + std::string(hash->digest) + " got " + gotHash;
            return v;
        }
    }
    std::vector<std::string_view> exp(rec.expected.begin(), rec.expected.end());
    // Expected lines are sorted with the same width as the got values, so both are in one order
    // before matching.
    if (rec.sortMode != SortMode::NoSort) exp = sortRows(exp, width);
    // Under valuesort the line that matches any value is an ordinary value.
    const ValueMatch match = rec.sortMode == SortMode::ValueSort ? valueEquals : valueMatches;
    if (valuesMatch(exp, got, match)) return Verdict::pass();
    Verdict v = Verdict::fail(FailureKind::ResultMismatch,
                              "result mismatch\n    want: " + formatList(exp) +
                                  "\n    got:  " + formatList(got) + "\n" +
                                  mismatchDiff(exp, got, static_cast<std::size_t>(width), match));
    // Positions of the ignored-value line are recorded only when it acts as a wildcard, that is
    // outside valuesort.
    for (std::size_t i = 0; match == valueMatches && i < exp.size(); ++i)
        if (exp[i] == kIgnoredValue) v.ignoredAt.push_back(i);
    return v;
}

Verdict judgeQuery(const Record& rec, const QueryResponse& resp, LabelCache& labels) {
    if (resp.Error) {
        return Verdict::fail(FailureKind::QueryError, "unexpected error: " + resp.Error->Message);
    }
    std::vector<std::string> got = formatResults(resp, rec.typeStr);
    // Sorting values one by one is sorting rows of one value.
    const std::int64_t width = rec.sortMode == SortMode::ValueSort ? 1
                               : rec.typeStr.empty()
                                   ? 1
                                   : static_cast<std::int64_t>(rec.typeStr.size());
    // Width is 1 under valuesort, else the type string's length, with 1 for an empty one: type
    // "ITT" under rowsort sorts rows of three values.
    if (rec.sortMode != SortMode::NoSort) got = sortRowsMoving(std::move(got), width);

    Verdict v;
    if (!rec.label.empty()) {
        const std::string label(rec.label);
        // On a later use of a label the expected lines are not consulted; the stored values
        // decide.
        if (auto it = labels.find(label); it != labels.end()) {
            if (equalSlices(got, it->second)) {
                v = Verdict::pass();
            } else {
                const std::vector<std::string_view> stored(it->second.begin(), it->second.end());
                // Values stored under a label are values got: they match only themselves.
                v = Verdict::fail(
                    FailureKind::LabelMismatch,
                    "label " + quote(label) + " result mismatch\n    want: " +
                        formatList(it->second) + "\n    got:  " + formatList(got) + "\n" +
                        mismatchDiff(stored, got, static_cast<std::size_t>(width), valueEquals));
            }
            // Both pass and fail of a label comparison carry these flags and the got values.
            v.againstLabel = true;
            v.rendered = true;
            v.actual = std::move(got);
            return v;
        }
        // Stored before anything is compared: the first record of a label sets the
        // reference for the rest of the script, even when it fails itself.
        labels.emplace(label, got);
    }
    v = judgeValues(rec, got, width);
    v.rendered = true;
    v.actual = std::move(got);
    return v;
}

}  // namespace

bool equalSlices(std::span<const std::string> a, std::span<const std::string> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool equalSlices(std::span<const std::string> a, std::span<const std::string_view> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, std::string_view y) { return x == y; });
}

Verdict judge(const Record& rec, const Result<QueryResponse>& answer, LabelCache& labels,
              bool strict) {
    if (strict) {
        // Header checks come before the answer is looked at, so a bad header fails the record even
        // when the call failed.
        if (auto badHeader = checkStatementHeader(rec)) return std::move(*badHeader);
        if (auto badHeader = checkQueryHeader(rec)) return std::move(*badHeader);
    }
    if (!answer) {
        // An error query is refused as well by an error reported after the first rows.
        if (rec.isQuery() && rec.errorForm && answer.error().refusedByServer())
            return judgeRefusal(rec, answer.error().text(), strict);
        // Any other failed call, including one for a statement, is a call failure.
        return Verdict::fail(FailureKind::CallFailed, "http error: " + answer.error().text());
    }
    if (rec.isStatement()) return judgeStatement(rec, *answer, strict);
    // An error query whose response holds no error fails, whatever its expected lines say.
    if (rec.errorForm) {
        if (answer->Error) return judgeRefusal(rec, answer->Error->Message, strict);
        return Verdict::fail(FailureKind::ExpectedError, "expected error, got ok");
    }
    // judgeQuery runs before the column count check, so its values reach the label cache even when
    // the wrong width replaces its verdict.
    Verdict v = judgeQuery(rec, *answer, labels);
    if (strict) {
        if (auto wrongWidth = checkColumnCount(rec, *answer)) return std::move(*wrongWidth);
    }
    return v;
}

}  // namespace slt
