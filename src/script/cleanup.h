#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "script/record.h"

namespace slt {

// Collects, record by record, the names of the tables and views that a script's statement
// records create: each name once, in order of first appearance, compared byte for byte.
class CreatedObjects {
  public:
    void add(const Record& rec);

    const std::vector<std::string>& tables() const { return tables_; }
    const std::vector<std::string>& views() const { return views_; }

    // The statements that drop them before the script runs: every table, then every view.
    std::vector<std::string> dropStatements() const;

  private:
    void take(std::string_view name, std::vector<std::string>& list,
              std::unordered_set<std::string_view>& seen);

    std::vector<std::string> tables_, views_;
    // Views into `names_`, whose elements never move.
    std::deque<std::string> names_;
    std::unordered_set<std::string_view> tableSet_, viewSet_;
};

std::vector<std::string> collectCreatedTables(std::span<const Record> records);
std::vector<std::string> collectCreatedViews(std::span<const Record> records);
std::vector<std::string> cleanupStatements(std::span<const Record> records);

}  // namespace slt
