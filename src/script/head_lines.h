#pragma once

#include <span>
#include <string>
#include <string_view>

namespace slt {

// What a line at the head of a block is: a condition line, a "connection" line, or the
// block's header.
struct HeadLine {
    enum class Kind { Header, Condition, Connection };
    Kind kind = Kind::Header;
    bool callsForSkip = false;  // a condition line that says this engine must not run it
    std::string_view name;      // the session a "connection" line names
};

// Reads a trimmed line at the head of a block. A condition line begins, in any case, with
// "skipif " or "onlyif "; the rest, trimmed, is an engine name, which matches one of
// `engines` when equal to it exactly or ignoring case. A "connection" line is the keyword and
// exactly one word; any other line that starts with the keyword is a header.
HeadLine readHeadLine(std::string_view trimmed, std::span<const std::string> engines);

}  // namespace slt
