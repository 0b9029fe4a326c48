#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"
#include "core/script_text.h"

namespace slt {

// What a script holds, in order, for its run: its records, and the blocks the run must know
// of although they send nothing.
enum class StepKind {
    Record,        // a statement or query
    Unrecognised,  // a block of no recognised shape (failed under -strict)
    Sleep,         // "sleep DURATION": the script waits `waitNs`
    Malformed,     // a form with a word missing, too many, or one that does not parse: it
                   // fails where it stands, with `message`, counted as one failed record
};

struct Step {
    StepKind kind = StepKind::Record;
    // Records marked skip that stand between the record step before this one and this one.
    std::int64_t skippedBefore = 0;
    // A record step: the record. Any other step: where it stands (`file`, `line`, `blockLine`,
    // `block`) and the block's first line as written (`header`).
    Record record;
    std::int64_t waitNs = 0;     // Sleep
    std::string_view message{};  // Malformed
};

// What every view of a read script points into. It stays where it is when the script moves.
struct ScriptStorage {
    std::string path;
    ScriptText text;                         // the state of the file, and its whole text
    std::deque<std::string> owned;           // texts that do not stand in the script as they are
    std::vector<std::string_view> expected;  // every expected line, record after record
    std::deque<ScriptText> included;         // the texts of included files
    std::deque<std::string> includedPaths;   // and their paths
};

// A script read once: everything its run needs, so the file is never read again.
struct LoadedScript {
    std::unique_ptr<ScriptStorage> storage = std::make_unique<ScriptStorage>();
    std::deque<Step> steps;                   // a deque: steps never move once made
    std::int64_t trailingSkips = 0;           // records marked skip after the last record step
    std::int64_t recordCount = 0;             // every record, those marked skip included
    std::vector<std::string> dropStatements;  // the clean-up before it runs
    std::vector<IncludedFile> included;       // every file read by "include", in order

    const ScriptText& text() const { return storage->text; }
    std::uint64_t bytes() const { return storage->text.whole.size(); }
    // The records of the steps, in order.
    std::vector<Record> records() const;
};

// The engine name that condition lines answer to when no other is given.
inline constexpr std::string_view kEngineName = "ordwyn";

struct ReadOptions {
    // The names `skipif` and `onlyif` lines match (the first is this engine's own); compared
    // exactly or ignoring case.
    std::vector<std::string> engines{std::string(kEngineName)};
    // The whole text goes with the script's events (for writing results back into it).
    bool keepWhole = false;
    // Records marked skip become steps too, complete, rather than only being counted.
    bool keepSkipped = false;
    // When it becomes readable, a script that is a pipe or a device waiting for its writer is
    // given up ("interrupted system call"); -1: never.
    int wakeFd = -1;
    // "include" may name files anywhere; without it an included file must resolve (links
    // followed) inside one of `includeRoots`.
    bool trusted = false;
    std::vector<std::string> includeRoots{};
};

}  // namespace slt
