#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace slt {

// One test record of a script. Its texts are views into the `Script` that holds it.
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

// The records of one script together with the storage their texts point into.
// Moving a Script keeps every view valid.
struct Script {
    std::vector<Record> records;

    // Storage behind the records' views.
    std::unique_ptr<std::string> path;
    std::unique_ptr<char[]> content;
    std::deque<std::string> ownedTexts;
    std::vector<std::string_view> expectedPool;
};

}  // namespace slt
