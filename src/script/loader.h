#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "core/record.h"
#include "core/script_text.h"

namespace slt {

// A record of the script that runs: where its block stands in the script, how many records
// marked skip come right before it, and where its block's bytes are kept.
struct RunnableRecord {
    ByteSpan block;
    std::int64_t blockLine = 0;
    std::int64_t skippedBefore = 0;
    std::size_t kept = 0;  // offset of the block's bytes in LoadedScript::kept
};

// What reading a script once gives: everything its run needs, so the file is never read
// again.
struct LoadedScript {
    ScriptText text;                          // the file's state; the whole text when asked for
    std::vector<std::string> dropStatements;  // the clean-up before it runs
    std::vector<RunnableRecord> toRun;
    std::int64_t trailingSkips = 0;  // records marked skip after the last one that runs
    std::string kept;                // the blocks of the records that run, one after another
};

// Reads the script at `path` in one pass, in pieces: any file, a pipe or a device alike. A
// line longer than the reader allows ends the reading with its error as soon as it is met,
// so an endless source cannot fill the memory. Errors name the operation and the path.
// With `keepWhole` the whole text is kept as well.
Result<LoadedScript> loadScript(const std::string& path, bool keepWhole = false);

}  // namespace slt
