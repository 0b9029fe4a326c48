#include "script/cleanup.h"

#include <gtest/gtest.h>

#include "script/record_store.h"

namespace slt {
namespace {

using Names = std::vector<std::string>;

Script statements(const std::vector<std::string>& sqls) {
    std::string text;
    for (const auto& s : sqls)
        text += "statement ok\n" + s + "\n\n";
    auto sc = parseText("x.test", text);
    EXPECT_TRUE(sc.has_value());
    return std::move(*sc);
}

TEST(Cleanup, NamesTakenFromOneStatement) {
    struct Case {
        std::string sql;
        Names tables, views;
    } cases[] = {
        {"CREATE TABLE t1 (a INTEGER)", {"t1"}, {}},
        {"CREATE TABLE t1(a INTEGER, b TEXT)", {"t1(a"}, {}},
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
        {"CREATE VIEW view2(a) AS SELECT 1", {}, {"view2(a)"}},
        {"CREATE VIEW view3( a ) AS SELECT 1", {}, {"view3("}},
        {"CREATE VIEW IF NOT EXISTS view4 AS SELECT 1", {}, {"view4"}},
        {"CREATE VIEW view6;", {}, {"view6"}},
        {"CREATE OR REPLACE VIEW view5 AS SELECT 1", {}, {}},
        {"CrEaTe\u00a0TaBlE\tt8", {"t8"}, {}},
        {"CREATE TABLE", {}, {}},
    };
    for (const auto& c : cases) {
        Script sc = statements({c.sql});
        EXPECT_EQ(collectCreatedTables(sc.records()), c.tables) << c.sql;
        EXPECT_EQ(collectCreatedViews(sc.records()), c.views) << c.sql;
    }
}

TEST(Cleanup, ScriptWideRules) {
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
    EXPECT_EQ(
        cleanupStatements(sc->records()),
        (Names{"DROP TABLE IF EXISTS a", "DROP TABLE IF EXISTS A", "DROP TABLE IF EXISTS skipped",
               "DROP TABLE IF EXISTS failing", "DROP VIEW IF EXISTS a"}));
}

TEST(Cleanup, NothingCreatedNothingSent) {
    auto sc = parseText("x.test", "statement ok\nINSERT INTO t VALUES(1)\n\nquery I\nSELECT 1\n");
    ASSERT_TRUE(sc.has_value());
    EXPECT_TRUE(cleanupStatements(sc->records()).empty());
}

}  // namespace
}  // namespace slt
