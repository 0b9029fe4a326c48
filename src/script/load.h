#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "script/script.h"

namespace slt {

// Reads the script at `path` whole into memory, any file, a pipe or a device alike, and walks
// it once into steps. A script that cannot be read, or holds a line longer than the format
// allows, gives the error and no steps; errors of the file name the operation and the path.
Result<LoadedScript> loadScript(const std::string& path, const ReadOptions& opts = {});

// The same for a text already in memory, as if read from a file at `path`.
Result<LoadedScript> loadText(std::string_view path, std::string text,
                              const ReadOptions& opts = {});

}  // namespace slt
