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
    // Whether a path, as a log names it, names a script that a run could read.
    using NamesScript = std::function<bool(const std::string&)>;

    // Reads the entries of a log's text: each starts at a line beginning "FAIL <path>:<line>: "
    // and runs to the next entry or pass entry. Everything else is passed over. The path ends
    // at the first ":<digits>: " after "FAIL " whose path `namesScript` accepts (a path may
    // hold ": "), or at the first one when none does. A path that holds line feeds spans
    // lines: a "FAIL " line without ":<digits>: " goes on over the lines after it.
    static FailureHistory parse(std::string_view log, const NamesScript& namesScript);

    bool empty() const { return entries_.empty(); }
    // The distinct scripts the entries name, sorted byte-wise; not those whose path holds a
    // line feed.
    std::vector<std::string> scripts() const;
    // The distinct paths of entries that hold a line feed, sorted byte-wise: a run cannot
    // name them on one line of its log.
    std::vector<std::string> pathsWithLineFeeds() const;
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
