// The checks that -strict adds to judging.

#include "check/strict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/judge.h"
#include "support/parse.h"

namespace slt {
namespace {

// The one record of `text`.
Record onlyRecord(const Script& sc) {
    // Expects exactly one record. If there is none, it returns an empty Record so the calling test
    // can go on and report its own mismatches.
    EXPECT_EQ(sc.records().size(), 1u);
    return sc.records().empty() ? Record{} : sc.records().front();
}

Script parsed(const std::string& text) {
    // A parse failure is recorded as a test failure, and an empty Script is returned instead of
    // stopping.
    auto sc = parseText("x.test", text);
    EXPECT_TRUE(sc.has_value());
    return sc ? std::move(*sc) : Script{};
}

// Only the exact lower-case words "ok" and "error" are accepted after "statement", and further
// words after them are allowed. Any other header is quoted verbatim in the message, whitespace
// included.
TEST(Strict, StatementHeaders) {
    struct Case {
        std::string header;
        std::string want;  // the message, or empty for none
    } cases[] = {
        {"statement ok", ""},
        {"statement error", ""},
        {"statement ok with more words", ""},
        {"statement error 42P01", ""},
        {"statement oke", "unrecognised statement header: \"statement oke\""},
        {"statement OK", "unrecognised statement header: \"statement OK\""},
        {"statement", "unrecognised statement header: \"statement\""},
        {"  statement\tErr  ", "unrecognised statement header: \"  statement\tErr  \""},
    };
    for (const Case& c : cases) {
        const Script sc = parsed(c.header + "\nSELECT 1\n");
        const auto v = checkStatementHeader(onlyRecord(sc));
        EXPECT_EQ(v ? v->message : "", c.want) << c.header;
        if (v) {
            EXPECT_EQ(v->kind, FailureKind::Strict);
            EXPECT_FALSE(v->passed);
        }
    }
    // Queries have no such word.
    const Script q = parsed("query I\nSELECT 1\n");
    EXPECT_FALSE(checkStatementHeader(onlyRecord(q)).has_value());

    // Judged with -strict, the header decides whatever the answer: the statement fails with
    // that message in place of its own verdict.
    const Script oke = parsed("statement oke\nSELECT 1\n");
    LabelCache labels;
    const QueryResponse ok;
    QueryResponse refused;
    refused.Error = ServerError{"E", "no"};
    // Without -strict, "statement oke" behaves as a statement expecting an error: a refusal passes
    // and success fails with ExpectedError.
    EXPECT_TRUE(judge(onlyRecord(oke), refused, labels).passed);
    EXPECT_EQ(judge(onlyRecord(oke), ok, labels).kind, FailureKind::ExpectedError);
    for (const QueryResponse& r : {ok, refused}) {
        // The fourth argument turns on -strict. The header check then overrides the answer
        // entirely.
        const Verdict v = judge(onlyRecord(oke), r, labels, true);
        EXPECT_EQ(v.kind, FailureKind::Strict);
        EXPECT_EQ(v.message, "unrecognised statement header: \"statement oke\"");
    }
    const Script fine = parsed("statement error\nSELECT 1\n");
    EXPECT_TRUE(judge(onlyRecord(fine), refused, labels, true).passed);
}

// Builds a response whose columns are all INTEGER and whose rows hold the given number of absent
// values. For example, answer({"a"}, {2}) has one named column and one row two values wide.
QueryResponse answer(std::vector<std::string> columns, std::vector<std::size_t> rowWidths) {
    QueryResponse r;
    for (const std::string& c : columns)
        r.Columns.push_back({c, "INTEGER"});
    for (std::size_t w : rowWidths)
        r.Rows.push_back(Row(w, Value::absent()));
    return r;
}

// The width comes from the rows when there are any, and from the column list only when there are
// none. With rows {2,2,3,1} against "II", the message names 3. With neither rows nor columns the
// check passes, while an empty type string against one column fails.
TEST(Strict, ColumnCounts) {
    struct Case {
        const char* what;
        std::string types;
        QueryResponse resp;
        std::string want;
    } cases[] = {
        {"rows as wide as the type string", "III", answer({"a", "b", "c"}, {3, 3}), ""},
        {"rows narrower", "III", answer({"a"}, {1}),
         "query returned 1 columns, type string \"III\" has 3"},
        {"rows wider; the column list does not count when there are rows", "I", answer({"a"}, {2}),
         "query returned 2 columns, type string \"I\" has 1"},
        {"one row of another width", "II", answer({}, {2, 2, 3, 1}),
         "query returned 3 columns, type string \"II\" has 2"},
        {"no rows: the column list", "IT", answer({"a", "b", "c"}, {}),
         "query returned 3 columns, type string \"IT\" has 2"},
        {"no rows, as many columns", "IT", answer({"a", "b"}, {}), ""},
        {"neither rows nor columns", "IIII", answer({}, {}), ""},
        {"no type string", "", answer({"a"}, {1}),
         "query returned 1 columns, type string \"\" has 0"},
    };
    for (const Case& c : cases) {
        const Script sc = parsed("query " + c.types + "\nSELECT 1\n");
        const auto v = checkColumnCount(onlyRecord(sc), c.resp);
        EXPECT_EQ(v ? v->message : "", c.want) << c.what;
    }
    // An error answer has nothing to count.
    QueryResponse err;
    err.Error = ServerError{"E", "no such table"};
    const Script sc = parsed("query I\nSELECT 1\n");
    EXPECT_FALSE(checkColumnCount(onlyRecord(sc), err).has_value());
}

// The column check takes the place of the record's own verdict: one failure, which the
// rewrite leaves alone; the values still go under the label.
TEST(Strict, ColumnCheckReplacesTheVerdict) {
    // The type string says two columns but the answer has one column and a value that differs from
    // the expected 9. Plain judging reports a result mismatch, while -strict reports only the
    // width.
    const Script sc = parsed("query II nosort L\nSELECT 1\n----\n9\n");
    const Record rec = onlyRecord(sc);
    QueryResponse resp = answer({"a"}, {});
    resp.Rows.push_back({Value::integer(1)});

    LabelCache plainLabels;
    const Verdict plain = judge(rec, resp, plainLabels);
    EXPECT_EQ(plain.kind, FailureKind::ResultMismatch);
    EXPECT_TRUE(failedOnResults(plain));

    LabelCache labels;
    const Verdict strict = judge(rec, resp, labels, true);
    EXPECT_FALSE(strict.passed);
    EXPECT_EQ(strict.kind, FailureKind::Strict);
    EXPECT_EQ(strict.message, "query returned 1 columns, type string \"II\" has 2");
    EXPECT_FALSE(failedOnResults(strict));
    EXPECT_FALSE(strict.rendered);
    // The label is still filled under -strict, with the same content as in plain judging.
    ASSERT_TRUE(labels.contains("L"));
    EXPECT_EQ(labels["L"], plainLabels["L"]);

    // A query of the right width is judged as without -strict.
    const Script ok = parsed("query I\nSELECT 1\n----\n1\n");
    EXPECT_TRUE(judge(onlyRecord(ok), resp, labels, true).passed);
    // Statements and failed calls are not counted.
    const Script st = parsed("statement ok\nSELECT 1\n");
    EXPECT_TRUE(judge(onlyRecord(st), resp, labels, true).passed);
    // A call that failed before any answer stays CallFailed; the width check is not applied to it.
    const Verdict call =
        judge(rec, Result<QueryResponse>(std::unexpected(Error("refused"))), labels, true);
    EXPECT_EQ(call.kind, FailureKind::CallFailed);
}

// Block and script-level messages also quote their text verbatim and are Strict failures that do
// not count as result failures.
TEST(Strict, MessagesOfBlocksAndScripts) {
    const Verdict b = unrecognisedBlock("  statment ok\t");
    EXPECT_EQ(b.message, "unrecognised block: \"  statment ok\t\"");
    EXPECT_EQ(b.kind, FailureKind::Strict);
    EXPECT_EQ(noRecords().message, "no records");
    EXPECT_FALSE(failedOnResults(noRecords()));
}

}  // namespace
}  // namespace slt

namespace slt {
namespace {

// Query headers are checked in several ways. The sort mode must be nosort, rowsort or valuesort in
// lower case. At most one label may follow, then optionally "retry N backoff D". A "query error"
// header accepts any trailing words.
TEST(Strict, QueryHeaders) {
    struct QueryHeaderCase {
        std::string header;
        bool fails;
    } cases[] = {
        {"query I", false},
        {"query I nosort", false},
        {"query I rowsort", false},
        {"query I valuesort lbl", false},
        {"query I rowsrt", true},
        {"query I ROWSORT", true},
        {"query I nosort lbl extra", true},
        {"query I rowsort lbl retry 3 backoff 1s", false},
        {"query I rowsort lbl x retry 3 backoff 1s", true},
        {"query error no such column lbl at all", false},
    };
    for (const QueryHeaderCase& c : cases) {
        const Script sc = parsed(c.header + "\nSELECT 1\n");
        const auto v = checkQueryHeader(onlyRecord(sc));
        EXPECT_EQ(v.has_value(), c.fails) << c.header;
        // Judged with -strict, the header decides whatever the answer; without it, not.
        LabelCache labels;
        QueryResponse one;
        one.Columns = {Column{"a", "INTEGER"}};
        one.Rows = {{Value::integer(1)}};
        // Every case is also judged with -strict against a valid one-column answer. A Strict
        // failure must appear exactly for the headers the checker rejects.
        const Verdict strict = judge(onlyRecord(sc), one, labels, true);
        EXPECT_EQ(!strict.passed && strict.kind == FailureKind::Strict, c.fails) << c.header;
        if (c.fails) {
            EXPECT_TRUE(strict.message.starts_with("unrecognised query header: \"query I"))
                << strict.message;
        }
    }
}

}  // namespace
}  // namespace slt
