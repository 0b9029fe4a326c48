#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "script/record.h"

namespace slt {

// Longest line the reader accepts, in bytes before the line feed.
inline constexpr std::size_t kMaxLineBytes = 65535;

// The whole text of one script in memory: large regular files are mapped, everything else
// is read into a buffer.
class ScriptText {
  public:
    ScriptText();
    ScriptText(ScriptText&&) noexcept;
    ScriptText& operator=(ScriptText&&) noexcept;
    ~ScriptText();

    std::string_view text() const { return {data_, size_}; }

    static ScriptText fromString(std::string_view s);

  private:
    friend Result<ScriptText> readScript(std::string_view path, int fd);
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::unique_ptr<char[]> buffer_;
    void* mapped_ = nullptr;
};

// Reads the open file `fd` from its start to its end; the file is not closed.
Result<ScriptText> readScript(std::string_view path, int fd);

// Called once per record, in file order; the record's texts are valid only during the call.
// Returning false ends the walk.
using RecordSink = std::function<bool(const Record&)>;

// Turns the text into records, handing each to `sink`. `path` is stored in every record's
// `file`. A line longer than kMaxLineBytes ends the walk with an error when it is reached,
// so a caller that must not act on a script that cannot be read walks it once to check.
// How the walk hands out records: all of them, complete; only the statement records (query
// records are passed over without being taken apart); or all of them, but query records
// marked skip bare (only their flags and line: nothing reads their texts).
enum class Walk { AllRecords, StatementsOnly, SkippedQueriesBare };

std::expected<void, Error> forEachRecord(std::string_view path, std::string_view text,
                                         const RecordSink& sink, Walk walk = Walk::AllRecords);

// All records of a script, or the error and none.
Result<Script> parseFile(std::string_view path, int fd);
Result<Script> parseText(std::string_view path, std::string_view text);

}  // namespace slt
