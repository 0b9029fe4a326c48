#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

namespace slt {

// The new expected result of one record: a query that failed on its values, or an error
// record whose error did not fit its pattern or message.
struct ResultEdit {
    ByteSpan block;    // the record's block
    ByteSpan results;  // the result lines to replace (empty at the insertion point)
    bool hasSeparator = false;
    bool wasHash = false;             // the expected result was a hash line
    std::vector<std::string> values;  // as compared, after the record's sort
    std::int64_t threshold = 0;       // the hash-threshold in force at the record; 0: none
    std::int64_t line = 0;            // the record's header line
    // The values are the lines to write, each as it is, never as a hash line: the lines of an
    // error's message, or values among which the line that matches any value stays.
    bool verbatim = false;
    bool message = false;        // the values are the lines of an error's message
    bool replaceResults = true;  // false: only the pattern changes
    // An error record's pattern: the span on the header it replaces, and its new text.
    bool replacePattern = false;
    ByteSpan patternSpan{};
    std::string pattern{};
};

// Why the lines of `edit` would not read back as written (an empty reason when they would).
std::string unwritableLines(const ResultEdit& edit, std::string_view lineEnd);

// The pattern that finds `message` in itself: a backslash before each character that a
// pattern reads otherwise.
std::string literalPattern(std::string_view message);

// True when `value`, written on a line of its own that ends in `lineEnd`, reads back as the
// same expected value: not empty, no surrounding white space, no line break inside, not a
// comment, not a separator, not longer than a line may be.
bool readsBack(std::string_view value, std::string_view lineEnd);

// The lines that express `edit` in the script: the values one per line, or a hash line when
// the record had one, when the values would not read back, when a single value would read as
// a hash line, or when there are more of them than the edit's threshold (when > 0) allows.
std::vector<std::string> resultLines(const ResultEdit& edit, std::string_view lineEnd);

// The line end of the record's own lines: "\r\n" or "\n".
std::string_view lineEndOf(std::string_view text, ByteSpan block);

// `text` with the result lines of each edit replaced (and "----" added where the record had
// none). Every other byte stays; new lines end like the record's lines, and a text without a
// final line feed still has none (a carriage return that ends it stays). Edits must not
// overlap.
std::string applyEdits(std::string_view text, std::vector<ResultEdit> edits);

}  // namespace slt
