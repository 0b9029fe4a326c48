#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace slt {

// The failure entries an earlier run left in its failure log, for running what failed again.
class FailureHistory {
  public:
    // Reads the entries of a log's text: each starts at a line beginning "FAIL <path>:<line>: "
    // and runs to the next entry or pass entry. Everything else is passed over.
    static FailureHistory parse(std::string_view log);

    bool empty() const { return entries_.empty(); }
    // The distinct scripts the entries name, sorted byte-wise.
    std::vector<std::string> scripts() const;
    // The entries of the scripts `which` picks, whole and in their order in the log.
    std::string entriesOf(const std::function<bool(const std::string&)>& which) const;

  private:
    struct Entry {
        std::string path;
        std::string text;
    };
    std::vector<Entry> entries_;
};

// The text of the failure log at `path`; none when there is no such file.
Result<std::optional<std::string>> readOldLog(const std::string& path);

}  // namespace slt
