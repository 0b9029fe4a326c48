#pragma once

#include <optional>
#include <string_view>

#include "core/record.h"
#include "core/value.h"
#include "core/verdict.h"

namespace slt {

// The rules that -strict adds for people writing scripts: what the reader passes over
// without a word, and answers that cannot be what the record means, fail. Each failure is of
// its own kind, so that nothing rewrites it into the script.

// `unrecognised block: "<first line>"`, for a block that yields no record and is neither a
// directive nor skipped.
Verdict unrecognisedBlock(std::string_view firstLine);

// `no records`, for a script without any record.
Verdict noRecords();

// A statement whose header's second word is neither "ok" nor "error".
std::optional<Verdict> checkStatementHeader(const Record& rec);

// A query (not of the error form) whose sort word is other than "nosort", "rowsort" and
// "valuesort", or whose header has words after the label.
std::optional<Verdict> checkQueryHeader(const Record& rec);

// A query whose answer has another number of columns than its type string has letters: the
// width of its rows, or of its column list when it has no rows; nothing to check when it has
// neither.
std::optional<Verdict> checkColumnCount(const Record& rec, const QueryResponse& resp);

}  // namespace slt
