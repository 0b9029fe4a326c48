#pragma once

#include <string_view>

#include "common/error.h"
#include "script/script.h"

namespace slt {

// Where a line becomes a record. Walks a script's text once, in memory: lines are split and
// numbered, comment lines dropped, the rest fall into blocks at blank lines, and each block
// becomes a step of `out` (a record, a block of no recognised shape) or acts on the blocks
// after it (conditions, "hash-threshold", "halt"). The texts of the steps are views into
// `text` or into `out.storage`. Records marked skip are counted where they stand; their
// statements still name the tables and views that the clean-up drops. Every line is checked
// against kMaxLineBytes, also after a "halt": a longer line fails the walk.
Result<void> walkScript(std::string_view text, const ReadOptions& opts, LoadedScript& out);

}  // namespace slt
