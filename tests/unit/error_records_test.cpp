// Error records: the pattern on a "statement error" or "query error" header, the message block
// after "----", and how the judge checks them (only under -strict); and the expected line that
// matches any value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/judge.h"
#include "support/parse.h"

namespace slt {
namespace {

// One parsing scenario: a script that must yield exactly one record, and the fields the parser
// should fill for it. Only the "query ERROR" case gives type letters, so `types` defaults to empty
// and the other initialisers leave it out.
struct ReadCase {
    const char* name;
    std::string script;
    // What the one record gives: kind ('S' or 'Q'), whether it is of the error form, the
    // pattern, whether a message block was there and the message, the SQL, the type letters.
    char kind;
    bool errorForm;
    std::string pattern;
    bool hasMessage;
    std::string message;
    std::string sql;
    std::string types = "";
};

// Each script is parsed on its own and must give one record. Every field is compared, and then the
// pattern's span is checked against the parsed text.
TEST(ErrorRecords, Reading) {
    const ReadCase cases[] = {
        {"no pattern", "statement error\nSELECT 1\n", 'S', true, "", false, "", "SELECT 1"},
        {"spaces only", "statement error   \nSELECT 1\n", 'S', true, "", false, "", "SELECT 1"},
        {"blanks inside", "statement error  no such table: t1 \nSELECT * FROM t1\n", 'S', true,
         "no such table: t1", false, "", "SELECT * FROM t1"},
        {"anchored", "statement error ^UNIQUE\nINSERT\n", 'S', true, "^UNIQUE", false, "",
         "INSERT"},
        {"a block", "statement error\nINSERT\nINTO t\n----\n  line one\nline two  \n", 'S', true,
         "", true, "line one\nline two", "INSERT\nINTO t"},
        {"a block after CRLF lines", "statement error\r\nINSERT\r\n----\r\nmsg\r\n", 'S', true, "",
         true, "msg", "INSERT"},
        {"an empty block", "statement error\nINSERT\n----\n", 'S', true, "", true, "", "INSERT"},
        {"pattern and block", "statement error dup.*\nINSERT\n  ----  \nduplicate\n", 'S', true,
         "dup.*", true, "duplicate", "INSERT"},
        {"a block under ok stays SQL", "statement ok\nINSERT\n----\nx\n", 'S', false, "", false, "",
         "INSERT\n----\nx"},
        {"other second words stay SQL", "statement err\nINSERT\n----\nx\n", 'S', false, "", false,
         "", "INSERT\n----\nx"},
        {"query error", "query error\nSELECT x\n", 'Q', true, "", false, "", "SELECT x"},
        {"query error with a label-like word", "query error no such column lbl\nSELECT x\n", 'Q',
         true, "no such column lbl", false, "", "SELECT x"},
        {"query error with a block", "query error\nSELECT x\n----\nno such column: x\n", 'Q', true,
         "", true, "no such column: x", "SELECT x"},
        {"query ERROR is a query", "query ERROR\nSELECT x\n----\n1\n", 'Q', false, "", false, "",
         "SELECT x", "ERROR"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto sc = parseText("x.test", c.script);
        ASSERT_TRUE(sc.has_value());
        const std::vector<Record> recs = sc->records();
        ASSERT_EQ(recs.size(), 1u);
        const Record& r = recs[0];
        // A record that is not a statement is counted as a query, so 'Q' also covers "query
        // ERROR", which is read as an ordinary query with type letters "ERROR".
        EXPECT_EQ(r.isStatement() ? 'S' : 'Q', c.kind);
        EXPECT_EQ(r.errorForm, c.errorForm);
        EXPECT_EQ(r.errorPattern, c.pattern);
        EXPECT_EQ(r.hasErrorMessage, c.hasMessage);
        EXPECT_EQ(r.errorMessage, c.message);
        EXPECT_EQ(r.sql, c.sql);
        EXPECT_EQ(r.typeStr, c.types);
        // For statements, expectsError holds whenever the script does not begin with "statement
        // ok". So "statement err" expects an error although errorForm is false: find returns npos
        // there, not 0. For queries, it follows errorForm alone.
        EXPECT_EQ(r.expectsError(),
                  c.kind == 'S' ? c.script.find("statement ok") != 0 : c.errorForm);
        // The pattern's span holds the pattern as written, or is empty at the header's end.
        const std::string_view at =
            std::string_view(sc->text().whole)
                .substr(r.errorPatternSpan.offset, r.errorPatternSpan.length);
        EXPECT_EQ(at, r.errorPattern);
        // With no pattern, the span must start where the header ends. The subtraction turns the
        // header view's end into an offset within the whole text, which presumes the header views
        // that same buffer.
        if (r.errorPattern.empty() && r.errorForm) {
            EXPECT_EQ(r.errorPatternSpan.offset,
                      r.header.data() + r.header.size() - sc->text().whole.data());
        }
    }
    // Capitals in the keyword: no query of this form, no record at all.
    auto capital = parseText("x.test", "Query error\nSELECT x\n");
    ASSERT_TRUE(capital.has_value());
    EXPECT_TRUE(capital->records().empty());
    // A skipped error query is counted like any skipped record.
    auto skipped = loadText("x.test", "skipif ordwyn\nquery error x\nSELECT x\n----\nmsg\n");
    ASSERT_TRUE(skipped.has_value());
    EXPECT_EQ(skipped->recordCount, 1);
    EXPECT_EQ(skipped->trailingSkips, 1);
}

// The count check is non-fatal, so a default Record is returned when there is none. The caller can
// then go on without indexing an empty vector.
Record recordOf(const Script& sc) {
    const std::vector<Record> recs = sc.records();
    EXPECT_EQ(recs.size(), 1u);
    return recs.empty() ? Record{} : recs[0];
}

// The result is a response carrying only a server error with code "E" and the given message, with
// no columns and no rows.
QueryResponse refusedWith(const std::string& message) {
    QueryResponse r;
    r.Error = ServerError{"E", message};
    return r;
}

// The result is a successful answer: one INTEGER column and n rows, each holding 1. With n = 0 it
// is an empty result, which still counts as "ok" for an error record.
QueryResponse rows(std::size_t n) {
    QueryResponse r;
    r.Columns = {Column{"a", "INTEGER"}};
    for (std::size_t i = 0; i < n; ++i)
        r.Rows.push_back({Value::integer(1)});
    return r;
}

TEST(ErrorRecords, Judging) {
    // The three failed answers take two paths. A plain Error, or a wrap without refusal, is
    // reported as "http error: …". Error::refusal marks the wrapped error as the server refusing,
    // so "rows error: division by zero" is matched against the record's pattern like any refusal
    // message.
    const Result<QueryResponse> brokenCall = std::unexpected(Error("connection refused"));
    const Result<QueryResponse> rowsRefused =
        std::unexpected(Error::refusal(Error::wrap("rows error", Error("division by zero"))));
    const Result<QueryResponse> rowsBroken =
        std::unexpected(Error::wrap("rows error", Error("server closed the connection")));
    struct Case {
        const char* name;
        std::string script;
        Result<QueryResponse> answer;
        std::string plain;   // the message without -strict ("" for a pass)
        std::string strict;  // and with it
    } cases[] = {
        {"pattern found", "statement error no such table\nSELECT 1\n",
         refusedWith("no such table: t1"), "", ""},
        {"pattern not found", "statement error UNIQUE\nSELECT 1\n",
         refusedWith("no such table: t1"), "",
         "error mismatch\n    want: UNIQUE\n    got:  no such table: t1"},
        {"anchored pattern", "statement error ^UNIQUE\nSELECT 1\n",
         refusedWith("a UNIQUE constraint failed"), "",
         "error mismatch\n    want: ^UNIQUE\n    got:  a UNIQUE constraint failed"},
        {"bad pattern", "statement error (\nSELECT 1\n", refusedWith("x"), "",
         "error pattern \"(\" does not compile: "},
        {"block equal", "statement error\nSELECT 1\n----\n no such table: t1\n",
         refusedWith(" no such table: t1\n"), "", ""},
        {"block different", "statement error\nSELECT 1\n----\nno such table: t2\n",
         refusedWith("no such table: t1"), "",
         "error mismatch\n    want: no such table: t2\n    got:  no such table: t1"},
        {"empty block", "statement error\nSELECT 1\n----\n", refusedWith("x"), "",
         "error mismatch\n    want: \n    got:  x"},
        {"lines are quoted", "statement error\nSELECT 1\n----\na\nb\n", refusedWith("a\nc"), "",
         "error mismatch\n    want: \"a\\nb\"\n    got:  \"a\\nc\""},
        {"pattern holds, block not: the block is shown", "statement error no\nSELECT 1\n----\nx\n",
         refusedWith("no"), "", "error mismatch\n    want: x\n    got:  no"},
        {"pattern fails, block holds: the pattern is shown",
         "statement error yes\nSELECT 1\n----\nno\n", refusedWith("no"), "",
         "error mismatch\n    want: yes\n    got:  no"},
        {"got ok", "statement error x\nSELECT 1\n", rows(0), "expected error, got ok",
         "expected error, got ok"},
        {"call failed", "statement error x\nSELECT 1\n", brokenCall,
         "http error: connection refused", "http error: connection refused"},
        {"query error refused", "query error no such\nSELECT x\n", refusedWith("no such column: x"),
         "", ""},
        {"query error got rows", "query error\nSELECT 1\n", rows(1), "expected error, got ok",
         "expected error, got ok"},
        {"query error got no rows", "query error\nSELECT 1\n", rows(0), "expected error, got ok",
         "expected error, got ok"},
        {"query error refused after rows", "query error ^rows error: division\nSELECT 1\n",
         rowsRefused, "", ""},
        {"query error broken after rows", "query error\nSELECT 1\n", rowsBroken,
         "http error: rows error: server closed the connection",
         "http error: rows error: server closed the connection"},
        {"query error pattern not found", "query error x\nSELECT 1\n", refusedWith("y"), "",
         "error mismatch\n    want: x\n    got:  y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Script sc = *parseText("x.test", c.script);
        const Record rec = recordOf(sc);
        // Every case is judged in both modes. Without strict, every refusal passes whatever its
        // pattern or block; with strict, the pattern and then the block must match.
        for (const bool strict : {false, true}) {
            // A fresh LabelCache for each judgement keeps label state from one case or mode out of
            // the next.
            LabelCache labels;
            const Verdict v = judge(rec, c.answer, labels, strict);
            const std::string& want = strict ? c.strict : c.plain;
            // A verdict passes exactly when the wanted message is empty.
            EXPECT_EQ(v.passed, want.empty()) << strict;
            // A want ending in ": " is only a prefix. For "bad pattern", the text after it comes
            // from the regex compiler, so only its presence is checked.
            if (want.ends_with(": ")) {
                EXPECT_TRUE(v.message.starts_with(want)) << v.message;
                EXPECT_GT(v.message.size(), want.size());
            } else {
                EXPECT_EQ(v.message, want) << strict;
            }
            // ErrorMismatch arises only under strict. It then carries the server's message
            // unchanged, for example "no such table: t1" in the "pattern not found" case.
            if (v.kind == FailureKind::ErrorMismatch) {
                EXPECT_TRUE(strict);
                EXPECT_EQ(v.actualError, c.answer->Error->Message);
            }
        }
    }
}

// "<slt:ignore>" as an expected line matches any one value in its place. The number of values must
// still agree, and every other line is still compared.
TEST(ErrorRecords, IgnoredValues) {
    struct Case {
        const char* name;
        std::string header;
        std::vector<std::string> expected;
        std::vector<std::int64_t> got;  // one column of integers
        bool passes;
    } cases[] = {
        {"in place", "query I nosort", {"1", "<slt:ignore>", "3"}, {1, 99, 3}, true},
        {"still one value", "query I nosort", {"1", "<slt:ignore>"}, {1, 2, 3}, false},
        {"the others still count", "query I nosort", {"1", "<slt:ignore>"}, {2, 5}, false},
        {"trimmed", "query I nosort", {"  <slt:ignore>  "}, {7}, true},
        {"sorted with the rows", "query I rowsort", {"2", "<slt:ignore>"}, {1, 2}, false},
        {"sorted last", "query I rowsort", {"1", "<slt:ignore>"}, {9, 1}, true},
        {"valuesort: an ordinary value", "query I valuesort", {"<slt:ignore>"}, {1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script is the header, SQL that is never run, the separator, and one expected line
        // per value. The judged answer is built separately from `got`.
        std::string script = c.header + "\nSELECT 1\n----\n";
        for (const std::string& e : c.expected)
            script += e + "\n";
        const Script sc = *parseText("x.test", script);
        QueryResponse resp;
        resp.Columns = {Column{"a", "INTEGER"}};
        for (const std::int64_t g : c.got)
            resp.Rows.push_back({Value::integer(g)});
        LabelCache labels;
        // With rowsort, the got rows are sorted before matching. {9,1} becomes {1,9}, so it meets
        // "1" and then the marker, and passes. {1,2} meets "2" first and fails. Under valuesort
        // the marker is an ordinary value, and 1 differs from it.
        const Verdict v = judge(recordOf(sc), resp, labels);
        EXPECT_EQ(v.passed, c.passes) << v.message;
    }
}

}  // namespace
}  // namespace slt
