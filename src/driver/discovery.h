#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace slt {

// Every non-directory entry under `dir` whose path ends in ".test", walked depth-first with
// the entries of each directory in byte order; symbolic links are not followed. The first
// error of the walk fails the whole discovery.
Result<std::vector<std::string>> discoverScripts(const std::string& dir);

}  // namespace slt
