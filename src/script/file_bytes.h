#pragma once

#include <string>

#include "common/error.h"
#include "core/script_text.h"

namespace slt {

// The error of a line longer than kMaxLineBytes.
Error lineTooLong();

// Reads the whole of the script at `path` into `out.whole`, noting in `out.stamp` what file it
// is. A regular file is read in one read of its size. A pipe or a device is read in steps, and
// the reading stops with the long-line error as soon as a line longer than kMaxLineBytes is
// seen, so an endless source cannot fill the memory and a pipe is not waited on past a long
// line it sent. A FIFO without a writer, or a pipe or device that stalls, holds the reading only
// until `wakeFd` (when not negative) becomes readable. Errors name the operation and the path.
Result<void> readScriptFile(const std::string& path, ScriptText& out, int wakeFd = -1);

}  // namespace slt
