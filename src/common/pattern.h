#pragma once

#include <regex.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace slt {

// A POSIX extended regular expression (alternation |, groups, classes [...], ., *, +, ?,
// ^ and $), matched anywhere in a text unless anchored.
class Pattern {
  public:
    // The error carries the library's reason ("parentheses not balanced").
    static Result<Pattern> compile(const std::string& expr);

    bool matches(std::string_view text) const;

  private:
    struct Free {
        void operator()(regex_t* r) const;
    };
    std::unique_ptr<regex_t, Free> re_;
};

}  // namespace slt
