#pragma once

#include <string>

#include "common/error.h"
#include "common/fd.h"

namespace slt {

// Opens `path` for reading without waiting for the other end: a FIFO is opened at once and
// then waited on, with waitReadable, until a writer has written to it or has come and gone.
// A FIFO that nobody writes to thus holds the caller only until `wakeFd` (when not negative)
// becomes readable: the error is then "open <path>: interrupted system call". The descriptor
// returned blocks on reads as one opened the ordinary way does. Other errors name the
// operation and the path.
Result<UniqueFd> openForReading(const std::string& path, int wakeFd);

// Waits until a read of `fd` would not block (data, the end of the stream, or an error to
// report), or `wakeFd` (when not negative) becomes readable: false then. For the reads of a
// pipe or a device, whose writer may stall at any point.
bool waitReadable(int fd, int wakeFd);

}  // namespace slt
