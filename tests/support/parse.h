#pragma once

// Scripts read from a text in memory, for tests of what reading gives.

#include <string>
#include <string_view>

#include "script/load.h"

namespace slt {

// A script's records with their texts: moving it keeps every view valid.
using Script = LoadedScript;

// Every record of `text`, read as the script `path`, those marked skip included.
inline Result<Script> parseText(std::string_view path, std::string_view text) {
    return loadText(path, std::string(text), {.keepSkipped = true});
}

}  // namespace slt
