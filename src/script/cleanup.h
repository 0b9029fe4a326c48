#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/record.h"

namespace slt {

// Collects, record by record, the names of the tables and views that a script's statement
// records create: each name once, in order of first appearance, compared byte for byte.
class CreatedObjects {
  public:
    void add(const Record& rec);

    std::vector<std::string> tables() const { return {tables_.begin(), tables_.end()}; }
    std::vector<std::string> views() const { return {views_.begin(), views_.end()}; }

    // The statements that drop them before the script runs: every view, then every table,
    // each kind in reverse order of first appearance.
    std::vector<std::string> dropStatements() const;

  private:
    static void take(std::string_view name, std::deque<std::string>& list,
                     std::unordered_set<std::string_view>& seen);

    // The names in order; the sets view them (a deque's elements never move).
    std::deque<std::string> tables_, views_;
    std::unordered_set<std::string_view> tableSet_, viewSet_;
};

std::vector<std::string> collectCreatedTables(std::span<const Record> records);
std::vector<std::string> collectCreatedViews(std::span<const Record> records);
std::vector<std::string> cleanupStatements(std::span<const Record> records);

}  // namespace slt
