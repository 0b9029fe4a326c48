#pragma once

#include <string>
#include <string_view>

#include "driver/runner.h"
#include "script/record.h"

namespace slt {

// Counts a passing record; with -v and a log, writes its pass entry (not flushed).
void pass(Runner& r, const Record& rec);

// Counts a failing record and writes its failure entry: into the log, flushed at once, or
// on standard output when the log is off.
void fail(Runner& r, const Record& rec, std::string_view message);

// The SQL on one line: trimmed, line feeds as spaces, cut to 117 bytes plus "..." when
// longer than 120 bytes.
std::string flattenSql(std::string_view sql);

// "FAIL <file>:<line>: <message>\n     SQL: <flattened sql>\n"
std::string failureEntry(const Record& rec, std::string_view message);

}  // namespace slt
