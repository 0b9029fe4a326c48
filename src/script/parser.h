#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/error.h"
#include "core/record.h"
#include "core/script_text.h"
#include "script/walk.h"

namespace slt {

// Turns a script's text into records, handing each to `sink`, and the blocks that yield none
// to `passed` when it is given; `path` is stored in every record's `file`. Every line is
// checked against kMaxLineBytes, also after a "halt" or after the sink ended the walk; a
// longer line fails the walk when it is reached, so a caller that must not act on a script
// that cannot be read walks it once to check.
Result<void> forEachRecord(std::string_view path, std::string_view text, const RecordSink& sink,
                           Walk walk = Walk::AllRecords, const PassedSink* passed = nullptr);

// Reads single records again from the bytes of their blocks, as a walk reported them. Meant
// for records that are not marked skip (the conditions of earlier blocks are not known here,
// nor is the hash-threshold in force: the record's is 0).
class BlockReader {
  public:
    explicit BlockReader(std::string_view path);
    BlockReader(BlockReader&&) noexcept;
    ~BlockReader();
    // The complete record of a block whose bytes are `bytes`, standing at byte `offset` of the
    // script with its first line numbered `firstLine`; valid until the next call. Null when
    // the block holds no record. The record is the reader's own: the caller may complete it
    // (with what earlier blocks set) in place rather than copy it.
    Record* read(std::string_view bytes, std::uint64_t offset, std::int64_t firstLine);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace slt
