#pragma once

// What a walk over a script hands out, and how: shared by the walks (parser.h) and the machinery
// behind them (reader.h).

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/error.h"
#include "core/record.h"
#include "core/script_text.h"

namespace slt {

// The error of a line longer than kMaxLineBytes.
Error lineTooLong();

// Called once per record, in file order; the record's texts are valid only during the call.
// Returning false ends the walk.
using RecordSink = std::function<bool(const Record&)>;

// A block that yields no record, as a walk passes over it: one whose conditions skip it for
// this engine, a directive the format knows ("hash-threshold N", a skipped "halt"), or one of
// no recognised shape (an unknown header, a header without SQL lines, condition lines alone
// that skip nothing, "connection" lines without a header).
struct PassedBlock {
    enum class Kind { Skipped, Directive, Unrecognised };
    Kind kind = Kind::Unrecognised;
    std::string_view firstLine;  // as written, without its line end
    std::int64_t line = 0;       // the first line's number
};
using PassedSink = std::function<void(const PassedBlock&)>;

// How a walk hands out records: all of them, complete; or all of them, but query records
// marked skip bare (kind, skip, line and spans only: nothing reads their texts).
enum class Walk { AllRecords, SkippedQueriesBare };

}  // namespace slt
