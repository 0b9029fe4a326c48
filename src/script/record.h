#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace slt {

// One test record of a script. Its texts are views into storage that the record does not own.
struct Record {
    bool isStatement = false;
    bool isQuery = false;
    bool expectOK = false;
    std::string_view typeStr;                    // query: type letters, upper-cased
    std::string_view sortMode;                   // query: third header word, or "nosort"
    std::string_view label;                      // query: fourth header word, or empty
    std::string_view sql;                        // SQL lines joined with "\n"
    std::span<const std::string_view> expected;  // query: trimmed result lines
    bool skip = false;
    std::string_view file;  // the path given to the reader
    std::int64_t line = 0;  // 1-based line of the header
};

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

// All records of one script.
struct Script {
    std::unique_ptr<std::string> path;
    RecordStore store;
    const std::vector<Record>& records() const { return store.records(); }
};

}  // namespace slt
