#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "script/record.h"

namespace slt {

// Longest line the reader accepts, in bytes before the line feed.
inline constexpr std::size_t kMaxLineBytes = 65535;

// Called once per record, in file order; the record's texts are valid only during the call.
// Returning false ends the walk.
using RecordSink = std::function<bool(const Record&)>;

// Turns the text into records, handing each to `sink`. `path` is stored in every record's
// `file`. A line longer than kMaxLineBytes ends the walk with an error when it is reached,
// so a caller that must not act on a script that cannot be read walks it once to check.
// How the walk hands out records: all of them, complete; or all of them, but query records
// marked skip bare (only their flags and line: nothing reads their texts).
enum class Walk { AllRecords, SkippedQueriesBare };

std::expected<void, Error> forEachRecord(std::string_view path, std::string_view text,
                                         const RecordSink& sink, Walk walk = Walk::AllRecords);

// Where a record's block stands: the byte offset and number of its first line, the bytes
// up to the end of its last line, and whether a skip decision was pending there (from
// condition lines in blocks before it).
struct RecordPosition {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::int64_t line = 0;
    bool skipNext = false;
};

using PositionedSink = std::function<bool(const Record&, const RecordPosition&)>;

// forEachRecord, also telling where each record's block starts.
std::expected<void, Error> forEachRecordPositioned(std::string_view path, std::string_view text,
                                                   const PositionedSink& sink,
                                                   Walk walk = Walk::AllRecords);

// The same walk over an open file, read from its current position to its end in pieces:
// positions are byte offsets from where reading began. The file is not closed.
std::expected<void, Error> forEachRecordPositioned(std::string_view path, int fd,
                                                   const PositionedSink& sink,
                                                   Walk walk = Walk::AllRecords);

// Reads single records again at positions that an earlier walk over the same text (or the
// same file, read from its start) reported.
class RecordReader {
  public:
    RecordReader(std::string_view path, int fd);
    RecordReader(std::string_view path, std::string_view text);
    RecordReader(RecordReader&&) noexcept;
    ~RecordReader();
    // The complete record whose block starts at `pos`, valid until the next call; none when
    // there is no record there; the error when the file cannot be read.
    Result<const Record*> at(const RecordPosition& pos);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Everything that is left to read from `fd`.
Result<std::string> readAll(std::string_view path, int fd);

// All records of a script, or the error and none.
Result<Script> parseFile(std::string_view path, int fd);
Result<Script> parseText(std::string_view path, std::string_view text);

}  // namespace slt
