/*
 * Table-driven tests for sortRows and sortRowsMoving. Each case gives a flat list of values, a row
 * width and the flat list expected after whole rows are reordered. The same table runs through
 * three entry points: owned strings, string_views over those strings, and a vector moved in. All
 * three must agree on unsigned byte order, column-by-column tie breaking, a short last row, equal
 * rows both staying, and no reordering when the width is zero, negative or not smaller than the
 * number of values. A last test checks that the view overload returns views into the caller's
 * storage and leaves its input as it was.
 */
#include "check/sort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace slt {
namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;

struct SortCase {
    const char* name;
    Strings in;
    // Signed 64-bit, so the table can pass both extremes of int64_t as widths.
    std::int64_t ncols;
    Strings want;
};

// Worked case: in "later columns only on a tie" the width is 3, so the rows are (a,9,x), (a,10,y)
// and (a,10,a). The first columns tie. In the second column "10" sorts before "9" as text, and the
// third column then puts (a,10,a) before (a,10,y).
const SortCase kCases[] = {
    {"empty", {}, 1, {}},
    {"empty, no width", {}, 0, {}},
    {"width 0 keeps order", {"b", "a", "c"}, 0, {"b", "a", "c"}},
    {"negative width keeps order", {"b", "a", "c"}, -3, {"b", "a", "c"}},
    {"lowest width keeps order", {"b", "a"}, std::numeric_limits<std::int64_t>::min(), {"b", "a"}},
    {"width 1 sorts values", {"c", "a", "b"}, 1, {"a", "b", "c"}},
    {"text, not numbers", {"9", "10", "0", "-5"}, 1, {"-5", "0", "10", "9"}},
    {"upper before lower", {"b", "a", "B", "A"}, 1, {"A", "B", "a", "b"}},
    {"NULL before lower-case", {"abc", "NULL", "null"}, 1, {"NULL", "abc", "null"}},
    {"prefix first", {"ab", "a", "abc", ""}, 1, {"", "a", "ab", "abc"}},
    {"unsigned bytes", {"\xff", "z", "\x80", "\x7f"}, 1, {"z", "\x7f", "\x80", "\xff"}},
    {"NUL bytes are ordinary bytes",
     {"a\x01"s, "a\0b"s, "a"s, "a\0"s},
     1,
     {"a"s, "a\0"s, "a\0b"s, "a\x01"s}},
    {"same first eight bytes",
     {"abcdefgh2"s, "abcdefgh10"s, "abcdefgh"s, "abcdefgh\0"s, "abcdefg"s, "abcdefg\0\0"s},
     1,
     {"abcdefg"s, "abcdefg\0\0"s, "abcdefgh"s, "abcdefgh\0"s, "abcdefgh10"s, "abcdefgh2"s}},
    {"column by column", {"b", "1", "a", "2", "a", "1"}, 2, {"a", "1", "a", "2", "b", "1"}},
    {"later columns only on a tie",
     {"a", "9", "x", "a", "10", "y", "a", "10", "a"},
     3,
     {"a", "10", "a", "a", "10", "y", "a", "9", "x"}},
    {"short last row", {"b", "1", "a", "2", "z"}, 2, {"a", "2", "b", "1", "z"}},
    {"short last row first on a tie", {"a", "2", "a"}, 2, {"a", "a", "2"}},
    {"equal rows kept", {"x", "1", "a", "1", "x", "1"}, 2, {"a", "1", "x", "1", "x", "1"}},
    {"width beyond count is one row", {"b", "a", "c"}, 4, {"b", "a", "c"}},
    {"widest width is one row", {"b", "a"}, std::numeric_limits<std::int64_t>::max(), {"b", "a"}},
    {"values inside a row stay", {"z", "a", "y", "b"}, 2, {"y", "b", "z", "a"}},
};

TEST(SortRows, Strings) {
    for (const auto& c : kCases)
        EXPECT_EQ(sortRows(c.in, c.ncols), c.want) << c.name;
}

TEST(SortRows, Views) {
    for (const auto& c : kCases) {
        // Views are built over the case's own strings and turned back into strings, so the same
        // expected lists serve this overload too.
        const std::vector<std::string_view> in(c.in.begin(), c.in.end());
        const auto got = sortRows(in, c.ncols);
        EXPECT_EQ(Strings(got.begin(), got.end()), c.want) << c.name;
    }
}

TEST(SortRows, Moving) {
    for (const auto& c : kCases) {
        Strings in = c.in;
        EXPECT_EQ(sortRowsMoving(std::move(in), c.ncols), c.want) << c.name;
    }
}

TEST(SortRows, ViewsReferToTheInput) {
    // The owner is in reverse order, so the i-th sorted view must point into owner[3 - i]. For
    // example, got[0] is "a", stored in owner[3].
    const Strings owner = {"d", "c", "b", "a"};
    const std::vector<std::string_view> in(owner.begin(), owner.end());
    const auto got = sortRows(in, 1);
    ASSERT_EQ(got.size(), 4u);
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].data(), owner[3 - i].data());
    EXPECT_EQ(in[0], "d");  // the input is left as it was
}

}  // namespace
}  // namespace slt
