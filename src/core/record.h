#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace slt {

struct ScriptText;

// System: a shell command ("system ok"), its command in `sql`, its expected output lines in
// `expected`.
enum class RecordKind { Statement, Query, System };

// How a query's values are ordered before they are compared. Only the exact words "rowsort"
// and "valuesort" sort; any other word keeps the server's order.
enum class SortMode { NoSort, RowSort, ValueSort };

inline SortMode sortModeOf(std::string_view word) {
    if (word == "rowsort") return SortMode::RowSort;
    if (word == "valuesort") return SortMode::ValueSort;
    return SortMode::NoSort;
}

// A stretch of a script's bytes.
struct ByteSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t end() const { return offset + length; }
};

// One test record of a script. Its texts are views into storage the record does not own:
// the script's text, or the reader's buffers while the record is handed out.
struct Record {
    RecordKind kind = RecordKind::Statement;
    bool expectOK = false;                       // statement: the second word is exactly "ok"
    std::string_view typeStr;                    // query: type letters, upper-cased
    SortMode sortMode = SortMode::NoSort;        // query: from the third header word
    std::string_view label;                      // query: fourth header word, or empty
    std::string_view sql;                        // SQL lines joined with "\n"
    std::span<const std::string_view> expected;  // query: trimmed result lines
    bool skip = false;
    std::string_view file;    // the path given to the reader
    std::int64_t line = 0;    // 1-based line of the header
    std::string_view header;  // the header line as written, without its line end

    // The session it runs on: the name of the block's last "connection" line; empty for the
    // script's default session.
    std::string_view connection;
    // The "hash-threshold" in force where the record stands: a result with more values than
    // this is meant to be written as a hash line. 0: none.
    std::int64_t hashThreshold = 0;

    // Where the record stands in the script. `block` runs from the block's first line (a
    // condition line or the header) to the end of its last line, line end included;
    // `blockLine` is that first line's number. `results` holds the lines after the "----"
    // line, line ends included (empty, at the insertion point, when there are none; without
    // a "----" line, the end of the block).
    ByteSpan block;
    std::int64_t blockLine = 0;
    ByteSpan results;
    bool hasSeparator = false;  // query: a "----" line was present

    // An error record: the header's second word is exactly "error" ("statement error ...",
    // "query error ..."). A query of this form has no type letters, sort mode or label.
    bool errorForm = false;
    // The rest of such a header, trimmed: a pattern the error's message must hold (empty: none),
    // and where it stands in the script (without one, an empty span at the header's end).
    std::string_view errorPattern;
    ByteSpan errorPatternSpan;
    // The lines after a "----" line of an error record, joined with line feeds and trimmed:
    // the message the error must have. `results` then spans those lines.
    bool hasErrorMessage = false;
    std::string_view errorMessage;
    // A "retry N backoff D" clause: when the record fails, it runs again after `backoffNs`,
    // up to `retries` more times.
    std::int64_t retries = 0;
    std::int64_t backoffNs = 0;
    // "control substitution on" is in force where the record stands: variables in its SQL
    // (or command) are replaced when it runs.
    bool substitute = false;
    // A record of an included file: the file and line where it is written (`file` and `line`
    // are then the script and the line of its outermost "include").
    std::string_view writtenFile;
    std::int64_t writtenLine = 0;
    const ScriptText* writtenText = nullptr;  // that file as it was read
    // A record inside loops: the values it runs with, as "(NAME=value, ...)"; empty outside.
    std::string_view loopValues;

    bool isStatement() const { return kind == RecordKind::Statement; }
    // A record that passes when the server refuses its SQL.
    bool expectsError() const { return isStatement() ? !expectOK : errorForm; }
    bool isQuery() const { return kind == RecordKind::Query; }
    bool isSystem() const { return kind == RecordKind::System; }
};

}  // namespace slt
