#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "core/record.h"
#include "core/value.h"
#include "core/verdict.h"

namespace slt {

// Rendered values stored under a label by the first query of the script that used it.
using LabelCache = std::unordered_map<std::string, std::vector<std::string>>;

// Judges one record by what executing its SQL gave: a response, or the error of a call that
// failed. Reads and extends the script's label cache; does no I/O. With `strict`, a statement
// whose header's second word is neither "ok" nor "error", and a query whose answer has another
// number of columns than its type string has letters, fail with that in place of their own
// verdict (a query's values are still stored under its label); and an error record's pattern
// and message block are checked against the error's message.
Verdict judge(const Record& rec, const Result<QueryResponse>& answer, LabelCache& labels,
              bool strict = false);

// Same length and the same bytes at every position.
bool equalSlices(std::span<const std::string> a, std::span<const std::string> b);
bool equalSlices(std::span<const std::string> a, std::span<const std::string_view> b);

}  // namespace slt
