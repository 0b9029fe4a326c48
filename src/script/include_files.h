#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace slt {

// The files an "include" line names. `written` is its path word (loop values replaced),
// relative to the folder of `from`, the file that holds the line, or absolute. Its last
// element may hold "*", "?" and "[...]": then every matching regular file, in byte order of
// names, and at least one. Unless `trusted`, each must resolve (links followed) inside one of
// `roots` (absolute, resolved folders). The error says what is wrong with the path.
Result<std::vector<std::string>> includeTargets(std::string_view written, std::string_view from,
                                                bool trusted, std::span<const std::string> roots);

// The folder, resolved, that a script's includes must stay in without -trusted: `folder`
// itself, links followed; empty when it does not exist.
std::string includeRoot(const std::string& folder);

}  // namespace slt
