#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "script/record.h"

namespace slt {

// Names of the tables (views) that the script's statement records create, each once, in
// order of first appearance; the names are views into the records' SQL.
std::vector<std::string_view> collectCreatedTables(std::span<const Record> records);
std::vector<std::string_view> collectCreatedViews(std::span<const Record> records);

// The statements that drop them before the script runs: every table, then every view.
std::vector<std::string> cleanupStatements(std::span<const Record> records);

}  // namespace slt
