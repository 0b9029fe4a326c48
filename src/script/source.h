#pragma once

#include <string>

#include "common/error.h"
#include "core/script_text.h"

namespace slt {

// Reads the file at `path` whole. A pipe, a terminal or a device is read until its end, but
// reading stops with the line-length error at the first line longer than the reader allows,
// so an endless source cannot fill the memory. Errors name the operation and the path.
Result<ScriptText> loadScript(const std::string& path);

}  // namespace slt
