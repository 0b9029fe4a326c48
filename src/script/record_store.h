#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "core/record.h"

namespace slt {

// Records kept after the walk that handed them out, with copies of their texts. Moving a
// store keeps every view valid.
class RecordStore {
  public:
    void add(const Record& rec);
    std::size_t size() const { return records_.size(); }
    const std::vector<Record>& records() const { return records_; }

  private:
    std::string_view keep(std::string_view s);

    std::vector<Record> records_;
    std::deque<std::string> owned_;
    // Expected lines, in chunks whose capacity is fixed when they are made, so that a
    // record's lines never move once written.
    std::deque<std::vector<std::string_view>> expected_;
};

// All records of one script, kept.
struct Script {
    std::unique_ptr<std::string> path;
    RecordStore store;
    const std::vector<Record>& records() const { return store.records(); }
};

// All records of a script's text, or the error and none.
Result<Script> parseText(std::string_view path, std::string_view text);

}  // namespace slt
