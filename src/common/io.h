#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/fd.h"

namespace slt {

// Writes all of `s` to `fd`, retrying short writes; errors are ignored.
void writeAll(int fd, std::string_view s);

// Reads `fd` to its end, handing each piece read to `take`, which returns false to stop
// early. Errors name the file `path`.
Result<void> readPieces(int fd, const std::string& path,
                        const std::function<bool(std::string_view)>& take);

// True when `path` names (links followed) a file that exists and is neither a regular file
// nor a folder: a FIFO, a terminal, a device. Such a file is written through its own
// descriptor, never replaced.
bool isSpecialFile(const std::string& path);

// Opens such a file for writing without waiting for it: a FIFO that nobody reads is the
// error "no such device or address", not a wait. Writes to the descriptor wait as usual.
Result<UniqueFd> openSpecialFile(const std::string& path);

// The file that a chain of symbolic links starting at `path` leads to: `path` itself when it
// is not a link, and the name a dangling link points at (where a new file would be made).
std::string followLinks(std::string path);

}  // namespace slt
