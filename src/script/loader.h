#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "core/record.h"
#include "core/script_text.h"

namespace slt {

// A record of the script that runs: where its block stands in the script, how many records
// marked skip come right before it, where its block's bytes are kept, and the hash-threshold
// in force there (which its block alone does not tell).
struct RunnableRecord {
    ByteSpan block;
    std::int64_t blockLine = 0;
    std::int64_t skippedBefore = 0;
    std::size_t kept = 0;  // offset of the block's bytes in LoadedScript::kept
    std::int64_t hashThreshold = 0;
};

// A block of no recognised shape: its first line and that line's number, and how many of the
// records that run come before it.
struct UnrecognisedBlock {
    std::int64_t line = 0;
    std::string firstLine;
    std::size_t recordsBefore = 0;
};

// What reading a script once gives: everything its run needs, so the file is never read
// again.
struct LoadedScript {
    ScriptText text;                          // the file's state; the whole text when asked for
    std::vector<std::string> dropStatements;  // the clean-up before it runs
    std::vector<RunnableRecord> toRun;
    std::int64_t trailingSkips = 0;  // records marked skip after the last one that runs
    std::string kept;                // the blocks of the records that run, one after another
    std::int64_t records = 0;        // every record, those marked skip included
    std::uint64_t bytes = 0;         // the length of the whole text
    std::vector<UnrecognisedBlock> unrecognised;  // only when asked for
};

struct LoadOptions {
    bool keepWhole = false;         // keep the whole text as well
    bool findUnrecognised = false;  // list the blocks of no recognised shape
    // A regular file of at least `splitFrom` bytes, when its whole text is not kept, is walked
    // as two halves at once, cut at an empty line found from `splitNear` on (when 0, from
    // the middle of the file).
    std::uint64_t splitFrom = std::uint64_t{16} << 20;
    std::uint64_t splitNear = 0;
};

// Reads the script at `path` in one pass, in pieces: any file, a pipe or a device alike. A
// line longer than the reader allows ends the reading with its error as soon as it is met,
// so an endless source cannot fill the memory. Errors name the operation and the path. A
// large file is walked as two halves at once, with the same outcome as one walk.
Result<LoadedScript> loadScript(const std::string& path, LoadOptions opts = {});

}  // namespace slt
