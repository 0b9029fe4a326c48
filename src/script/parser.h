#pragma once

#include <string_view>

#include "common/error.h"
#include "script/record.h"

namespace slt {

// Longest line the reader accepts, in bytes before the line feed.
inline constexpr std::size_t kMaxLineBytes = 65535;

// Reads the whole open file `fd` and turns it into records. `path` is stored in every
// record's `file`. The file is not closed. Reading is all or nothing: on a read error or a
// line longer than kMaxLineBytes the result is the error and no records.
Result<Script> parseFile(std::string_view path, int fd);

// Same, over text already in memory (`name` only labels the records).
Result<Script> parseText(std::string_view path, std::string_view text);

}  // namespace slt
