/*
 * Tests mismatchDiff, the text shown under a result mismatch. That text is a line counting wanted
 * and got values and the row width, then unified-style hunks of rows, each value passed through
 * diffValue and joined by " | ". Fixed cases pin the exact text, including the fallback for lists
 * that are not whole rows and the cap of twenty diff lines followed by a count of further
 * differing rows. A randomized test parses each diff back and checks it against a
 * longest-common-subsequence oracle. The last test checks the diff as judge embeds it in its
 * message, under row sort, value sort and a label.
 */
#include "check/diff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "check/judge.h"

namespace slt {
namespace {

using Views = std::vector<std::string_view>;
using Texts = std::vector<std::string>;

// mismatchDiff takes the wanted side as string_views and the got side as strings; the views point
// into want, which outlives the call.
std::string diffOf(const Texts& want, const Texts& got, std::size_t width) {
    const Views w(want.begin(), want.end());
    return mismatchDiff(w, got, width);
}

// Gives prefix0 to prefix(n-1); two lists built with different prefixes share no row, so every row
// of them differs.
std::vector<std::string> numbered(int n, const std::string& prefix) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(prefix + std::to_string(i));
    return out;
}

// Hunk headers read "-start,count +start,count", 1-based, with one row of context each side. In
// the one-column case only row 3 changes, so context rows 2 and 4 make the hunk start at 2 and
// hold 3 rows. When the value counts are not whole rows, no hunk is drawn: only the first
// differing value, 1-based, or "want nothing" when one side ends first.
TEST(MismatchDiff, Cases) {
    struct Case {
        const char* what;
        Texts want, got;
        std::size_t width;
        std::string text;
    } cases[] = {
        {"not whole rows: the first difference",
         {"1 x", "2 z", "3 NULL"},
         {"1", "x y", "2", "", "3", "NULL"},
         2,
         "      want 3 values, got 6 (2 per row)\n"
         "      first difference at value 1: want \"1 x\", got \"1\""},
        {"not whole rows, one side a prefix of the other",
         {"1", "a", "2"},
         {"1", "a", "2", "b"},
         2,
         "      want 3 values, got 4 (2 per row)\n"
         "      first difference at value 4: want nothing, got \"b\""},
        {"nothing wanted",
         {},
         {"1", "a", "2", "b"},
         2,
         "      want 0 values, got 4 (2 per row)\n"
         "      @@ -0,0 +1,2 @@\n"
         "      +1 | a\n"
         "      +2 | b"},
        {"nothing got",
         {"1", "2"},
         {},
         1,
         "      want 2 values, got 0 (1 per row)\n"
         "      @@ -1,2 +0,0 @@\n"
         "      -1\n"
         "      -2"},
        {"one column: no separator, one row of context each side",
         {"1", "2", "3", "4", "5"},
         {"1", "2", "X", "4", "5"},
         1,
         "      want 5 values, got 5 (1 per row)\n"
         "      @@ -2,3 +2,3 @@\n"
         "       2\n"
         "      -3\n"
         "      +X\n"
         "       4"},
        {"a row only got, between rows kept",
         {"1", "a", "3", "c"},
         {"1", "a", "2", "b", "3", "c"},
         2,
         "      want 4 values, got 6 (2 per row)\n"
         "      @@ -1,2 +1,3 @@\n"
         "       1 | a\n"
         "      +2 | b\n"
         "       3 | c"},
        {"two hunks apart",
         {"a", "b", "c", "d", "e", "f", "g", "h"},
         {"A", "b", "c", "d", "e", "f", "g", "H"},
         1,
         "      want 8 values, got 8 (1 per row)\n"
         "      @@ -1,2 +1,2 @@\n"
         "      -a\n"
         "      +A\n"
         "       b\n"
         "      @@ -7,2 +7,2 @@\n"
         "       g\n"
         "      -h\n"
         "      +H"},
        {"values quoted: empty, white space at an end, \" | \", CRLF, tab",
         {"a | b", "", "x\ty", "plain text"},
         {" a", "x\r\ny", "x\ty", "plain text"},
         2,
         "      want 4 values, got 4 (2 per row)\n"
         "      @@ -1,2 +1,2 @@\n"
         "      -\"a | b\" | \"\"\n"
         "      +\" a\" | \"x\\r\\ny\"\n"
         "       \"x\\ty\" | plain text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(diffOf(c.want, c.got, c.width), c.text) << c.what;
}

TEST(MismatchDiff, AtMostTwentyLinesThenHowManyMoreDiffer) {
    // Width 1 and no shared row: one hunk of 60 changed rows, whose header takes one of the twenty
    // diff lines.
    const std::string text = diffOf(numbered(30, "w"), numbered(30, "g"), 1);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 22u) << text;  // counts, 20 diff lines, the rest
    EXPECT_EQ(lines[1], "      @@ -1,30 +1,30 @@");
    // 60 rows differ (30 wanted, 30 got); 19 are shown.
    EXPECT_EQ(lines[21], "      \u2026 and 41 more rows differ");
    // A side holding exactly one row is written without its ",1", as the "+1" here shows.
    EXPECT_EQ(diffOf({"a", "b"}, {"a"}, 1),
              "      want 2 values, got 1 (1 per row)\n"
              "      @@ -1,2 +1 @@\n"
              "       a\n"
              "      -b");
}

// A diff read back: every row kept or removed is the wanted row at that place, every row
// added is the row got at that place, and the rows between hunks are the same on both sides;
// the number of changed rows is the fewest there can be (by the longest common subsequence).
void checkAgainstOracle(const Texts& want, const Texts& got, std::size_t w) {
    // Whole rows only; the random test never builds a list that is not a multiple of the width.
    const std::size_t n = want.size() / w, m = got.size() / w;
    // Renders a row the way the diff does, so lines can be compared as text.
    auto row = [w](const Texts& v, std::size_t i) {
        std::string s;
        for (std::size_t k = 0; k < w; ++k)
            s += (k > 0 ? " | " : "") + diffValue(v[i * w + k]);
        return s;
    };
    // lcs[i][j] is the longest common subsequence of want rows from i on and got rows from j on,
    // filled from the end backwards. The fewest changes are then n + m - 2 * lcs[0][0]; for want
    // "a b" and got "a c", lcs is 1 and the changes are 2 + 2 - 2 = 2.
    std::vector<std::vector<std::size_t>> lcs(n + 1, std::vector<std::size_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;)
            lcs[i][j] = row(want, i) == row(got, j) ? lcs[i + 1][j + 1] + 1
                                                    : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
    const std::string text = diffOf(want, got, w);
    std::istringstream in(text);
    std::string line;
    // The first line is the count line, with "value" singular only for exactly one.
    std::getline(in, line);
    ASSERT_EQ(line, "      want " + std::to_string(want.size()) +
                        (want.size() == 1 ? " value" : " values") + ", got " +
                        std::to_string(got.size()) + " (" + std::to_string(w) + " per row)");
    // i and j are the next unread row on each side; changes counts removed and added rows.
    std::size_t i = 0, j = 0, changes = 0;
    while (std::getline(in, line)) {
        ASSERT_TRUE(line.starts_with("      ")) << line;
        // Skips the six-space indent and the one-character marker.
        const std::string body = line.substr(7);
        if (line.starts_with("      @@ ")) {
            // The counts default to 1 because a count of one is written without ",1"; the stream
            // reads '-' and '+' into sep before each start.
            unsigned a = 0, b = 1, c = 0, d = 1;
            char sep = 0;
            std::istringstream h(line.substr(9));
            h >> sep >> a;
            if (h.peek() == ',') h >> sep >> b;
            h >> sep >> c;
            if (h.peek() == ',') h >> sep >> d;
            // Converts the 1-based start to a 0-based index, except that an empty side names the
            // row before it: "-2,3" gives 1 and "-0,0" gives 0.
            const std::size_t at = b == 0 ? a : a - 1, bt = d == 0 ? c : c - 1;
            // The rows skipped since the last hunk must be equal in number on both sides and, in
            // the loop below, equal in text.
            ASSERT_EQ(at - i, bt - j) << text;
            for (; i < at; ++i, ++j)
                ASSERT_EQ(row(want, i), row(got, j)) << text;
        } else if (line[6] == ' ') {
            ASSERT_EQ(body, row(want, i++)) << text;
            ASSERT_EQ(body, row(got, j++)) << text;
        } else if (line[6] == '-') {
            ASSERT_EQ(body, row(want, i++)) << text;
            ++changes;
        } else if (line[6] == '+') {
            ASSERT_EQ(body, row(got, j++)) << text;
            ++changes;
        } else {
            // The only other line allowed is the "… and N more" line. Its count joins the changes,
            // and both lists count as fully read, so the tail check below has nothing left to do.
            ASSERT_TRUE(line.starts_with("      \u2026 and ")) << line;
            // The text after the prefix starts with the number, so "41 more rows differ" gives 41.
            changes += std::stoul(line.substr(std::string("      \u2026 and ").size()));
            i = n;
            j = m;
        }
    }
    // Past the last hunk, the rows left must pair up one for one.
    ASSERT_EQ(n - i, m - j) << text;
    for (; i < n; ++i, ++j)
        ASSERT_EQ(row(want, i), row(got, j)) << text;
    // The diff must be minimal, counting both the shown changes and the summarized ones.
    EXPECT_EQ(changes, n + m - 2 * lcs[0][0]) << text;
}

TEST(MismatchDiff, RandomListsAgainstAnOracle) {
    // A fixed seed, so any failing case comes back on every run.
    std::mt19937 rng(28);
    // The alphabet includes values that diffValue quotes: an empty one, a leading space and an
    // embedded " | ".
    const std::vector<std::string> alphabet{"1", "2", "x", "", " y", "a | b", "NULL"};
    auto pick = [&](std::size_t rows, std::size_t w) {
        Texts v;
        for (std::size_t i = 0; i < rows * w; ++i)
            v.push_back(alphabet[rng() % alphabet.size()]);
        return v;
    };
    for (int t = 0; t < 3000; ++t) {
        // Width 1 to 3; want gets 0 to 8 rows.
        const std::size_t w = 1 + rng() % 3;
        // Few distinct values, so that rows repeat and the diff has choices to make.
        Texts want = pick(rng() % 9, w);
        Texts got = want;
        const int edits = static_cast<int>(rng() % 5);
        for (int e = 0; e < edits; ++e) {
            const std::size_t rows = got.size() / w;
            // at can equal rows, so an insert can land at the end; a delete needs a row at at.
            const std::size_t at = rows == 0 ? 0 : rng() % (rows + 1);
            if (rng() % 2 == 0 && rows > 0 && at < rows) {
                got.erase(got.begin() + static_cast<long>(at * w),
                          got.begin() + static_cast<long>((at + 1) * w));
            } else {
                const Texts extra = pick(1, w);
                got.insert(got.begin() + static_cast<long>(at * w), extra.begin(), extra.end());
            }
        }
        checkAgainstOracle(want, got, w);
        // A fatal ASSERT inside the helper returns only from the helper, so the loop checks for
        // one here and stops at the first broken case.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The diff under a long list that differs everywhere stays short, however long the lists.
TEST(MismatchDiff, LongListsThatDifferEverywhere) {
    // 40000 values at width 2 make 20000 rows a side, all differing. The hunk shows 19 of the
    // 40000 changed rows, leaving 39981.
    const std::string text = diffOf(numbered(40000, "w"), numbered(40000, "g"), 2);
    EXPECT_TRUE(
        text.starts_with("      want 40000 values, got 40000 (2 per row)\n"
                         "      @@ -1,20000 +1,20000 @@\n"))
        << text.substr(0, 200);
    EXPECT_TRUE(text.ends_with("      \u2026 and 39981 more rows differ")) << text;
}

// A Query record with the given column types, sort mode, label and expected values.
Record query(std::string_view types, SortMode sort, std::string_view label,
             std::span<const std::string_view> expected) {
    Record r;
    r.kind = RecordKind::Query;
    r.typeStr = types;
    r.sortMode = sort;
    r.label = label;
    r.sql = "SELECT";
    r.expected = expected;
    return r;
}

// Every value becomes a text Value.
QueryResponse rows(std::vector<std::vector<std::string>> rs) {
    QueryResponse q;
    for (auto& r : rs) {
        Row row;
        for (auto& v : r)
            row.push_back(Value::text(std::move(v)));
        q.Rows.push_back(std::move(row));
    }
    return q;
}

// What the judge writes: the want and got lines as they were, then the diff of the values in
// the order they were compared.
TEST(MismatchDiff, InTheJudgesMessage) {
    LabelCache labels;
    const std::vector<std::string_view> two{"1", "a", "2", "b"};
    struct Case {
        SortMode sort;
        std::vector<std::vector<std::string>> got;
        std::string message;
    } cases[] = {
        {SortMode::RowSort,
         {{"2", "b"}, {"1", "x"}},
         "result mismatch\n    want: [1 a 2 b]\n    got:  [1 x 2 b]\n"
         "      want 4 values, got 4 (2 per row)\n"
         "      @@ -1,2 +1,2 @@\n      -1 | a\n      +1 | x\n       2 | b"},
        // Under valuesort: single values, one a line.
        {SortMode::ValueSort,
         {{"b", "2"}, {"1", "c"}},
         "result mismatch\n    want: [1 2 a b]\n    got:  [1 2 b c]\n"
         "      want 4 values, got 4 (1 per row)\n"
         "      @@ -2,3 +2,3 @@\n       2\n      -a\n       b\n      +c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(judge(query("TT", c.sort, "", two), rows(c.got), labels).message, c.message);
    // A label's diff is against the values stored under it.
    const std::vector<std::string_view> none;
    (void)judge(query("I", SortMode::NoSort, "lab", none), rows({{"7"}}), labels);
    const Verdict lab = judge(query("I", SortMode::NoSort, "lab", none), rows({{"8"}}), labels);
    EXPECT_EQ(lab.message,
              "label \"lab\" result mismatch\n    want: [7]\n    got:  [8]\n"
              "      want 1 value, got 1 (1 per row)\n"
              "      @@ -1 +1 @@\n      -7\n      +8");
}

}  // namespace
}  // namespace slt
