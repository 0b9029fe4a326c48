/*
 * Tests parseText, which splits script text into records that records() returns as Record values,
 * each a statement or a query. Most tests reduce each record to a Rec of owned plain values with
 * toRec and compare the list against one built with stmt and query, so a mismatch prints both
 * lists field by field. Other tests check the line length limit, the byte spans of each block and
 * its results, and that a Script can be moved before its records are read.
 */
#include "support/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace slt {
namespace {

// A record reduced to comparable plain values.
struct Rec {
    char kind;  // 'S' statement, 'Q' query
    bool expectOK;
    std::string typeStr, sortMode, label, sql;
    std::vector<std::string> expected;
    bool skip;
    std::int64_t line;
    // The defaulted comparison checks every field, so a difference in skip or line alone fails a
    // case.
    bool operator==(const Rec&) const = default;
};

// gtest prints Rec values with this when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Rec& r) {
    os << r.kind << " ok=" << r.expectOK << " types=" << r.typeStr << " sort=" << r.sortMode
       << " label=" << r.label << " skip=" << r.skip << " line=" << r.line << " sql=[" << r.sql
       << "] expected=[";
    for (const auto& e : r.expected)
        os << "<" << e << ">";
    return os << "]";
}

// Statements have no sort word; a query's NoSort falls out of the switch to "nosort".
std::string sortWord(const Record& r) {
    if (r.isStatement()) return "";
    switch (r.sortMode) {
        case SortMode::RowSort:
            return "rowsort";
        case SortMode::ValueSort:
            return "valuesort";
        case SortMode::NoSort:
            break;
    }
    return "nosort";
}

// Each text field is copied into a std::string so the Rec holds its own bytes after the Script
// returned by parseText is gone.
Rec toRec(const Record& r) {
    return {r.isStatement() ? 'S' : 'Q',
            r.expectOK,
            std::string(r.typeStr),
            sortWord(r),
            std::string(r.label),
            std::string(r.sql),
            std::vector<std::string>(r.expected.begin(), r.expected.end()),
            r.skip,
            r.line};
}

// A failed parse fails the test and gives an empty list, so the caller's comparison still runs and
// shows what was wanted. Each record must be exactly one of statement or query and carry the name
// given to parseText.
std::vector<Rec> parse(const std::string& text) {
    auto sc = parseText("x.test", text);
    EXPECT_TRUE(sc.has_value()) << (sc ? "" : sc.error().text());
    std::vector<Rec> out;
    if (!sc) return out;
    for (const Record& r : sc->records()) {
        EXPECT_NE(r.isStatement(), r.isQuery());
        EXPECT_EQ(r.file, "x.test");
        out.push_back(toRec(r));
    }
    return out;
}

Rec stmt(std::string sql, bool ok, std::int64_t line, bool skip = false) {
    // Statements carry no types, sort word, label or results.
    return {'S', ok, "", "", "", std::move(sql), {}, skip, line};
}

Rec query(std::string types, std::string sort, std::string label, std::string sql,
          std::vector<std::string> expected, std::int64_t line, bool skip = false) {
    // expectOK is false for every query built here.
    return {'Q',
            false,
            std::move(types),
            std::move(sort),
            std::move(label),
            std::move(sql),
            std::move(expected),
            skip,
            line};
}

TEST(Parser, WorkedExample) {
    const std::string script =
        "# setup\n"
        "statement ok\n"
        "CREATE TABLE t1(a INTEGER, b TEXT)\n"
        "\n"
        "skipif ordwyn\n"
        "\n"
        "query IT rowsort lbl\n"
        "  SELECT a, b\n"
        "# note\n"
        "FROM t1\n"
        "----\n"
        "  1  \n"
        "x\n"
        "\n"
        "hash-threshold 8\n"
        "\n"
        "halt\n"
        "\n"
        "statement ok\n"
        "DROP TABLE t1\n";
    EXPECT_EQ(parse(script),
              (std::vector<Rec>{
                  stmt("CREATE TABLE t1(a INTEGER, b TEXT)", true, 2),
                  query("IT", "rowsort", "lbl", "  SELECT a, b\nFROM t1", {"1", "x"}, 7, true)}));
}

struct ParseCase {
    const char* name;
    std::string script;
    std::vector<Rec> want;
};

// Parameterised by ParseCase; the Records test below runs once for each entry of kCases.
class ParserCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParserCases, Records) {
    EXPECT_EQ(parse(GetParam().script), GetParam().want);
}

// A record's line is its header's 1-based line, counting comments and blanks, not its first
// condition's. A condition applies to the next header even across blank lines, matches the engine
// name in any case, and is cleared by an unknown header or a record without SQL. A byte order mark
// turns the first header into an unknown one, so that record is dropped. Only a second word of
// exactly "ok" makes a statement expect success.
const ParseCase kCases[] = {
    {"empty", "", {}},
    {"comments_and_blanks_only", "# a\n\n   \n\t# b\n", {}},
    {"line_numbers_count_everything",
     "# c\n\nskipif x\n\n# d\n\nstatement ok\nSELECT 1\n",
     {stmt("SELECT 1", true, 7)}},
    {"whitespace_line_ends_block",
     "statement ok\nA\n \t \nstatement error\nB\n",
     {stmt("A", true, 1), stmt("B", false, 4)}},
    {"comment_inside_record_does_not_split",
     "query I\n# x\nSELECT\n  # y\n1\n----\n# z\n1\n",
     {query("I", "nosort", "", "SELECT\n1", {"1"}, 1)}},
    {"crlf_same_as_lf",
     "statement ok\r\nA\r\nB\r\n\r\nquery T\r\nC\r\n----\r\nv\r\n",
     {stmt("A\nB", true, 1), query("T", "nosort", "", "C", {"v"}, 5)}},
    {"carriage_return_inside_line_stays", "statement ok\nA\rB\n", {stmt("A\rB", true, 1)}},
    {"last_line_without_line_feed_and_cr", "statement ok\nA\r", {stmt("A", true, 1)}},
    {"byte_order_mark_hides_header",
     "\xEF\xBB\xBFstatement ok\nA\n\nstatement ok\nB\n",
     {stmt("B", true, 4)}},
    {"condition_keyword_and_engine_any_case",
     "SKIPIF Ordwyn\nstatement ok\nA\n",
     {stmt("A", true, 2, true)}},
    {"indented_condition", "  \tskipif ordwyn\nstatement ok\nA\n", {stmt("A", true, 2, true)}},
    {"tab_after_keyword_is_unknown_header",
     "skipif ordwyn\n\nskipif\tordwyn\nstatement ok\nA\n\nstatement ok\nB\n",
     {stmt("B", true, 7)}},
    {"no_separator_is_unknown_header", "skipifordwyn\nstatement ok\nA\n", {}},
    {"remark_after_engine_name",
     "skipif ordwyn # why\nstatement ok\nA\n\nonlyif ordwyn # why\nstatement ok\nB\n",
     {stmt("A", true, 2), stmt("B", true, 6, true)}},
    {"onlyif_this_and_skipif_other_runs",
     "onlyif ordwyn\nskipif mysql\nstatement ok\nA\n",
     {stmt("A", true, 3)}},
    {"onlyif_other_skips_whatever_else",
     "onlyif mysql\nonlyif ordwyn\nstatement ok\nA\n",
     {stmt("A", true, 3, true)}},
    {"engine_name_trimmed", "onlyif   ordwyn  \nstatement ok\nA\n", {stmt("A", true, 2)}},
    {"conditions_block_waits_for_header",
     "skipif ordwyn\n\n\n\nstatement ok\nA\n\nstatement ok\nB\n",
     {stmt("A", true, 5, true), stmt("B", true, 8)}},
    {"unknown_header_clears_skip",
     "skipif ordwyn\n\nhash-threshold 8\n\nstatement ok\nA\n",
     {stmt("A", true, 5)}},
    {"record_without_sql_clears_skip",
     "skipif ordwyn\nquery I\n----\n1\n\nstatement ok\nA\n",
     {stmt("A", true, 6)}},
    {"header_without_body", "statement ok\n\nquery I\n", {}},
    {"halt_ends_reading",
     "statement ok\nA\n\nhalt\nstatement ok\nB\n\nstatement ok\nC\n",
     {stmt("A", true, 1)}},
    {"halt_skipped_by_condition_is_passed_over",
     "statement ok\nA\n\nonlyif mysql\nhalt\n\nstatement ok\nB\n",
     {stmt("A", true, 1), stmt("B", true, 7)}},
    {"halt_under_own_engine_condition_ends", "onlyif ordwyn\nhalt\n\nstatement ok\nB\n", {}},
    {"statement_ok_capitals_expects_error", "statement OK\nA\n", {stmt("A", false, 1)}},
    {"statement_capitalised_is_unknown", "Statement ok\nA\n", {}},
    {"statement_ok_with_more_words", "statement ok extra words\nA\n", {stmt("A", true, 1)}},
    {"statement_without_second_word", "statement\nA\n", {stmt("A", false, 1)}},
    {"statement_keeps_separator_line", "statement ok\nA\n----\nB\n", {stmt("A\n----\nB", true, 1)}},
    {"query_without_words", "query\nSELECT 1\n", {query("", "nosort", "", "SELECT 1", {}, 1)}},
    {"query_type_upper_sort_word_exact",
     "query iRt RowSort L1 extra\nS\n\nquery I valuesort\nS\n",
     {query("IRT", "nosort", "L1", "S", {}, 1), query("I", "valuesort", "", "S", {}, 4)}},
    {"query_without_separator_all_sql",
     "query I\nSELECT\n1\n",
     {query("I", "nosort", "", "SELECT\n1", {}, 1)}},
    {"query_first_body_line_separator", "query I\n----\n1\n", {}},
    {"later_separator_dropped",
     "query I\nS\n----\n1\n  ----  \n2\n",
     {query("I", "nosort", "", "S", {"1", "2"}, 1)}},
    {"expected_trimmed_sql_kept",
     "query T\n  S  \n----\n \t v w \n",
     {query("T", "nosort", "", "  S  ", {"v w"}, 1)}},
    {"binary_and_invalid_utf8",
     std::string("statement ok\nA\0B\xff\n", 18),
     {stmt(std::string("A\0B\xff", 4), true, 1)}},
};

// Each case's name becomes its test's name. In query headers the second word is the type string,
// upper-cased, the third the sort mode, matched exactly or else nosort, and the fourth the label,
// so "query iRt RowSort L1" gives nosort.
INSTANTIATE_TEST_SUITE_P(Cases, ParserCases, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Parser, LineLengthLimit) {
    // A line of exactly kMaxLineBytes is accepted and becomes the SQL unchanged.
    const std::string ok(kMaxLineBytes, 'x');
    auto a = parseText("x.test", "statement ok\n" + ok + "\n");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->records().at(0).sql.size(), kMaxLineBytes);

    // A carriage return before the line feed counts towards the limit.
    auto crlf = parseText("x.test", "statement ok\n" + ok + "\r\n");
    EXPECT_FALSE(crlf.has_value());

    // The last line without a line feed has the same limit.
    EXPECT_TRUE(parseText("x.test", "statement ok\n" + ok).has_value());
    EXPECT_FALSE(parseText("x.test", "statement ok\n" + ok + "x").has_value());

    // Anywhere in the file, also after a halt: no records at all.
    auto tooLong = parseText("x.test", "statement ok\nA\n\nhalt\n\n" + ok + "x\n");
    ASSERT_FALSE(tooLong.has_value());
    // Only the end of the message is checked.
    EXPECT_TRUE(tooLong.error().text().ends_with(": token too long")) << tooLong.error().text();
}

// The bytes of a span of the text.
std::string bytesOf(const std::string& text, ByteSpan s) {
    // The span's offset and length index bytes of the same text that parseText was given.
    return text.substr(s.offset, s.length);
}

TEST(Parser, SpansOfBlocksAndResults) {
    const std::string text =
        "# head\n"
        "onlyif ordwyn\n"
        "query I rowsort\n"
        "SELECT 1\n"
        "----\n"
        "1\n"
        "# inside\n"
        "2\n"
        "# after\n"
        "\n"
        "query T\r\n"
        "SELECT 'a'\r\n"
        "\r\n"
        "query T\n"
        "SELECT 'b'\n"
        "----\n"
        "\n"
        "statement ok\n"
        "INSERT INTO t VALUES(1)";
    auto sc = parseText("x.test", text);
    ASSERT_TRUE(sc.has_value());
    const std::vector<Record> recs = sc->records();
    ASSERT_EQ(recs.size(), 4u);
    // The block starts at its condition line and ends with its last line's line feed; a
    // comment inside the results belongs to them, one after the last value does not.
    EXPECT_EQ(bytesOf(text, recs[0].block),
              "onlyif ordwyn\nquery I rowsort\nSELECT 1\n----\n1\n# inside\n2\n");
    // blockLine is 2, the condition line, since the block starts there.
    EXPECT_EQ(recs[0].blockLine, 2);
    EXPECT_TRUE(recs[0].hasSeparator);
    EXPECT_EQ(bytesOf(text, recs[0].results), "1\n# inside\n2\n");
    // Without a separator: an empty span at the end of the block, line end included.
    EXPECT_FALSE(recs[1].hasSeparator);
    // The carriage returns stay in the block's bytes, and the blank line that ends the block is
    // not part of it.
    EXPECT_EQ(bytesOf(text, recs[1].block), "query T\r\nSELECT 'a'\r\n");
    EXPECT_EQ(recs[1].results.offset, recs[1].block.end());
    EXPECT_EQ(recs[1].results.length, 0u);
    // A separator with nothing after it: an empty span right after it.
    EXPECT_TRUE(recs[2].hasSeparator);
    EXPECT_EQ(recs[2].results.length, 0u);
    // The five bytes before the results offset are the separator line, so the empty span starts
    // right after it; the blank line that follows ends the block.
    EXPECT_EQ(text.substr(0, recs[2].results.offset).substr(recs[2].results.offset - 5), "----\n");
    // The last line of the file has no line end.
    EXPECT_EQ(bytesOf(text, recs[3].block), "statement ok\nINSERT INTO t VALUES(1)");
}

TEST(Parser, ScriptStaysValidWhenMoved) {
    auto sc = parseText("x.test", "query I nosort\nSELECT 1\n# c\nFROM t\n----\n1\n");
    ASSERT_TRUE(sc.has_value());
    // The Script is moved into a local and then into a vector before records() is called, and the
    // record's SQL, file and results must still read correctly.
    Script moved = std::move(*sc);
    std::vector<Script> holder;
    holder.push_back(std::move(moved));
    const std::vector<Record> recs = holder[0].records();
    const Record& r = recs.at(0);
    // The comment line inside the SQL is dropped and the two remaining lines are joined with a
    // line feed.
    EXPECT_EQ(r.sql, "SELECT 1\nFROM t");
    EXPECT_EQ(r.file, "x.test");
    ASSERT_EQ(r.expected.size(), 1u);
    EXPECT_EQ(r.expected[0], "1");
}

}  // namespace
}  // namespace slt
