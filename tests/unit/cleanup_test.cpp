/*
 * Unit tests for reading the names made by CREATE TABLE and CREATE VIEW out of a parsed script,
 * and for the DROP statements built from them. statements() turns each SQL text into a "statement
 * ok" record and parses the lot with parseText. Each test then checks collectCreatedTables,
 * collectCreatedViews or cleanupStatements against literal expectations. One table of cases covers
 * how a single statement is read, and whole scripts cover which records count and the drop order.
 */
#include "script/cleanup.h"

#include <gtest/gtest.h>

#include "support/parse.h"

namespace slt {
namespace {

using Names = std::vector<std::string>;

// A blank line after each SQL text ends its record, so every text becomes exactly one statement.
Script statements(const std::vector<std::string>& sqls) {
    std::string text;
    for (const auto& s : sqls)
        text += "statement ok\n" + s + "\n\n";
    auto sc = parseText("x.test", text);
    EXPECT_TRUE(sc.has_value());
    return std::move(*sc);
}

// The cases show the following. Keywords match in any case and across tabs or no-break spaces. IF
// NOT EXISTS is passed over only when a name follows, so "IF x" names IF. TEMP tables and OR
// REPLACE views are not collected. A schema-qualified name stays whole. A bare name ends at its
// first '(' and then loses one trailing ';', so "t15;;" keeps "t15;".
TEST(Cleanup, NamesTakenFromOneStatement) {
    struct Case {
        std::string sql;
        Names tables, views;
    } cases[] = {
        {"CREATE TABLE t1 (a INTEGER)", {"t1"}, {}},
        {"CREATE TABLE t1(\n  a INTEGER\n)", {"t1"}, {}},
        {"create table T1 (a INTEGER)", {"T1"}, {}},
        {"CREATE TABLE IF NOT EXISTS t2 (x INTEGER)", {"t2"}, {}},
        {"CREATE TABLE IF NOT EXISTS t2;", {"t2"}, {}},
        {"CREATE TABLE IF NOT EXISTS", {}, {}},
        {"CREATE TABLE IF x", {"IF"}, {}},
        {"CREATE TABLE t3;", {"t3"}, {}},
        {"CREATE TABLE ;", {}, {}},
        {"CREATE TABLE t7;(", {"t7"}, {}},
        {"CREATE TEMP TABLE t4 (x INTEGER)", {}, {}},
        {"CREATE TABLE s.t5 AS SELECT 1", {"s.t5"}, {}},
        {"CREATE VIEW view1 AS SELECT 1", {}, {"view1"}},
        {"CREATE VIEW IF NOT EXISTS view4 AS SELECT 1", {}, {"view4"}},
        {"CREATE VIEW view6;", {}, {"view6"}},
        {"CREATE OR REPLACE VIEW view5 AS SELECT 1", {}, {}},
        {"CrEaTe\u00a0TaBlE\tt8", {"t8"}, {}},
        {"CREATE TABLE", {}, {}},
        // A name ends before its first "(", for tables and views alike.
        {"CREATE TABLE t1(a INTEGER, b TEXT)", {"t1"}, {}},
        {"CREATE VIEW view2(a) AS SELECT 1", {}, {"view2"}},
        {"CREATE VIEW view3( a ) AS SELECT 1", {}, {"view3"}},
        {"CREATE TABLE t11((a INTEGER))", {"t11"}, {}},
        {"CREATE TABLE t13(;", {"t13"}, {}},
        {"CREATE TABLE IF NOT EXISTS t14(a INTEGER)", {"t14"}, {}},
        {"CREATE TABLE t15;;", {"t15;"}, {}},
        {"CREATE TABLE (a int)", {}, {}},
        {"CREATE VIEW (a) AS SELECT 1", {}, {}},
        // A quoted name runs to its closing quote and is kept as written.
        {"CREATE TABLE \"Quoted T\" (a int)", {"\"Quoted T\""}, {}},
        {"CREATE TABLE \"a\"\"b\" (a int)", {"\"a\"\"b\""}, {}},
        {"CREATE TABLE \"a \"\" b\"\"\"(a int)", {"\"a \"\" b\"\"\""}, {}},
        {"CREATE TABLE \"T 1\"(a", {"\"T 1\""}, {}},
        {"CREATE TABLE \"T 1\";", {"\"T 1\""}, {}},
        {"CREATE TABLE \"t(x)\" (a int)", {"\"t(x)\""}, {}},
        {"CREATE TABLE \"two  blanks\ta\u00a0tab\" (a int)", {"\"two  blanks\ta\u00a0tab\""}, {}},
        {"CREATE TABLE \"over\nlines\" (a int)", {"\"over\nlines\""}, {}},
        {"CREATE TABLE IF NOT EXISTS \"My T\" (a int)", {"\"My T\""}, {}},
        {"CREATE VIEW \"V w\"(a) AS SELECT 1", {}, {"\"V w\""}},
        {"CREATE VIEW IF NOT EXISTS \"v 4\" AS SELECT 1", {}, {"\"v 4\""}},
        {"CREATE TABLE \"\" (a int)", {"\"\""}, {}},
        // Without a closing quote the word is taken like any other.
        {"CREATE TABLE \"open (a int)", {"\"open"}, {}},
        {"CREATE TABLE \"open(a int)", {"\"open"}, {}},
        {"CREATE TABLE \"a\"\"b (a int)", {"\"a\"\"b"}, {}},
        {"CREATE TABLE \"a b;", {"\"a"}, {}},
        {"CREATE TABLE \"ab;", {"\"ab"}, {}},
        // Only a name that begins with a quote is read to its closing quote.
        {"CREATE TABLE a\"b c\" (x int)", {"a\"b"}, {}},
    };
    // Every case goes through both collectors, so a table case also checks that no view is found,
    // and the reverse.
    for (const auto& c : cases) {
        Script sc = statements({c.sql});
        EXPECT_EQ(collectCreatedTables(sc.records()), c.tables) << c.sql;
        EXPECT_EQ(collectCreatedViews(sc.records()), c.views) << c.sql;
    }
}

TEST(Cleanup, ScriptWideRules) {
    // This script checks which records count. A record under skipif or "statement error" still
    // counts, while a query record does not. Nothing after halt counts. Names are compared
    // case-sensitively, so a and A are two tables. A repeated name is kept once, and a view may
    // share a table's name. The drops run views first, then tables with the last created first:
    // failing, skipped, A, a.
    auto sc = parseText("x.test",
                        "statement ok\nCREATE TABLE a (x INT)\n\n"
                        "statement ok\nCREATE VIEW a AS SELECT 1\n\n"
                        "statement ok\nCREATE TABLE A (x INT)\n\n"
                        "statement ok\nCREATE TABLE a (x INT)\n\n"
                        "skipif ordwyn\nstatement ok\nCREATE TABLE skipped (x INT)\n\n"
                        "statement error\nCREATE TABLE failing (x INT)\n\n"
                        "query I\nCREATE TABLE inquery (x INT)\n\n"
                        "halt\n\n"
                        "statement ok\nCREATE TABLE afterhalt (x INT)\n");
    ASSERT_TRUE(sc.has_value());
    EXPECT_EQ(collectCreatedTables(sc->records()), (Names{"a", "A", "skipped", "failing"}));
    EXPECT_EQ(collectCreatedViews(sc->records()), (Names{"a"}));
    EXPECT_EQ(cleanupStatements(sc->records()),
              (Names{"DROP VIEW IF EXISTS a", "DROP TABLE IF EXISTS failing",
                     "DROP TABLE IF EXISTS skipped", "DROP TABLE IF EXISTS A",
                     "DROP TABLE IF EXISTS a"}));
}

// Whatever was built on something is dropped before it: views before tables, and within each
// kind the name created last goes first; a name created again keeps its first place.
TEST(Cleanup, DependentsAreDroppedFirst) {
    // Tables are created in the order base, child, "Quoted T", grandchild. The later IF NOT EXISTS
    // base keeps base in first place, so the reversed order drops it last. The quoted name is
    // dropped as written.
    Script sc = statements({
        "CREATE TABLE base(id INTEGER PRIMARY KEY)",
        "CREATE VIEW on_base AS SELECT id FROM base",
        "CREATE TABLE child (id INTEGER REFERENCES base(id))",
        "CREATE VIEW on_view(id) AS SELECT id FROM on_base",
        "CREATE TABLE IF NOT EXISTS base(id INTEGER PRIMARY KEY)",
        "CREATE TABLE \"Quoted T\"(a int)",
        "CREATE TABLE grandchild (id INTEGER REFERENCES child(id))",
    });
    EXPECT_EQ(cleanupStatements(sc.records()),
              (Names{"DROP VIEW IF EXISTS on_view", "DROP VIEW IF EXISTS on_base",
                     "DROP TABLE IF EXISTS grandchild", "DROP TABLE IF EXISTS \"Quoted T\"",
                     "DROP TABLE IF EXISTS child", "DROP TABLE IF EXISTS base"}));
}

TEST(Cleanup, NothingCreatedNothingSent) {
    // INSERT and SELECT create nothing, so the cleanup sends no statement at all.
    auto sc = parseText("x.test", "statement ok\nINSERT INTO t VALUES(1)\n\nquery I\nSELECT 1\n");
    ASSERT_TRUE(sc.has_value());
    EXPECT_TRUE(cleanupStatements(sc->records()).empty());
}

}  // namespace
}  // namespace slt
