// Records on named connections and -timeout, through the built program with -pg against a
// real PostgreSQL server (SLT_PG_HOST and SLT_PG_PORT name it). Every test runs in a database
// of its own.

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/pg/pg_backend.h"
#include "pg/pg_fixture.h"
#include "support/support.h"

namespace slt::testing {
namespace {

using namespace std::chrono_literals;

class PgSessions : public PgRunTest {
  protected:
    void SetUp() override {
        PgRunTest::SetUp();
        if (!IsSkipped()) db_ = freshDatabase();
    }

    struct Run {
        RunResult result;
        std::string log;
    };

    // Runs the scripts (name, text), in that order, in the test's database.
    Run run(const std::vector<std::pair<std::string, std::string>>& scripts,
            std::vector<std::string> extra = {}) {
        TempDir dir;
        for (const auto& [name, text] : scripts)
            dir.write("t/" + name, text);
        std::vector<std::string> args = {"-pg", "-pg-host",        host_,         "-pg-port",
                                         port_, "-pg-db",          db_,           "-dir",
                                         "t",   "-progress=false", "-color=false"};
        args.insert(args.end(), extra.begin(), extra.end());
        Run r;
        r.result = runRunner(args, dir.path());
        r.log = readFile(dir.path() + "/sqllogictest-failures.log");
        EXPECT_EQ(r.result.err, "");
        return r;
    }

    std::string db_;
};

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

TEST_F(PgSessions, TransactionInvisibleToOtherSessionsUntilItCommits) {
    const Run r = run({{"s.test",
                        "statement ok\nCREATE TABLE accounts(id INTEGER, balance INTEGER)\n\n"
                        "statement ok\nINSERT INTO accounts VALUES (1, 100)\n\n"
                        "connection writer\nstatement ok\nBEGIN\n\n"
                        "connection writer\nstatement ok\n"
                        "UPDATE accounts SET balance = 50 WHERE id = 1\n\n"
                        "connection writer\nquery I\nSELECT balance FROM accounts\n----\n50\n\n"
                        "connection reader\nquery I\nSELECT balance FROM accounts\n----\n100\n\n"
                        "query I\nSELECT balance FROM accounts\n----\n100\n\n"
                        "connection writer\nstatement ok\nCOMMIT\n\n"
                        "connection reader\nquery I\nSELECT balance FROM accounts\n----\n50\n\n"
                        "query I\nSELECT balance FROM accounts\n----\n50\n"}});
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(r.result.status, 0);
    EXPECT_TRUE(contains(r.result.out, "passed:  10/10 (100.0%)\n")) << r.result.out;
}

// A temporary table belongs to its session, and the sessions end with their script: the next
// script's session of the same name is a new one.
TEST_F(PgSessions, TemporaryTableStaysOnItsSessionAndEndsWithTheScript) {
    const Run r = run({{"1.test",
                        "connection a\nstatement ok\nCREATE TEMPORARY TABLE tmp(x INTEGER)\n\n"
                        "connection a\nstatement ok\nINSERT INTO tmp VALUES (1)\n\n"
                        "connection a\nquery I\nSELECT count(*) FROM tmp\n----\n1\n\n"
                        "connection b\nstatement error\nSELECT * FROM tmp\n\n"
                        "statement error\nSELECT * FROM tmp\n"},
                       {"2.test",
                        "connection a\nstatement error\nSELECT * FROM tmp\n\n"
                        "connection a\nquery I\n"
                        "SELECT count(*) FROM pg_tables WHERE tablename = 'tmp'\n----\n0\n"}});
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(r.result.status, 0);
    EXPECT_TRUE(contains(r.result.out, "passed:  7/7 (100.0%)\n")) << r.result.out;
}

TEST_F(PgSessions, EndedSessionFailsItsRecordAndTheNextOneReconnects) {
    const Run r =
        run({{"s.test",
              "connection a\nstatement ok\nSET application_name = 'first'\n\n"
              "connection a\nstatement ok\nSELECT pg_terminate_backend(pg_backend_pid())\n\n"
              "connection a\nquery I\nSELECT count(*) FROM (SELECT 1) s "
              "WHERE current_setting('application_name') = 'first'\n----\n0\n\n"
              "query I\nSELECT 1\n----\n1\n"}});
    EXPECT_EQ(r.result.status, 1);
    EXPECT_TRUE(r.log.starts_with("FAIL t/s.test:6: http error: ")) << r.log;
    EXPECT_TRUE(contains(r.log, "terminating connection due to administrator command")) << r.log;
    EXPECT_TRUE(r.log.ends_with("\n     SQL: SELECT pg_terminate_backend(pg_backend_pid())\n"))
        << r.log;
    EXPECT_TRUE(contains(r.result.out, "passed:  3/4 (75.0%)\n")) << r.result.out;
}

// Sessions are opened by the first record that runs on them: never by a skipped one.
TEST_F(PgSessions, SkippedRecordOpensNoSession) {
    const std::string sessions =
        "query I\nSELECT count(*) FROM pg_stat_activity WHERE datname = current_database()\n"
        "----\n";
    const Run r =
        run({{"s.test",
              "skipif ordwyn\nconnection b\nstatement ok\nSELECT 1\n\n"
              "connection c\nonlyif mysql\nquery I\nSELECT 1\n----\n1\n\n" +
                  sessions + "1\n\nconnection a\nstatement ok\nSELECT 1\n\n" + sessions + "2\n"}});
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(r.result.status, 0);
    EXPECT_TRUE(contains(r.result.out, "passed:  3/3 (100.0%)\nfailed:  0\nskipped: 2\n"))
        << r.result.out;
}

// A session that cannot be opened fails the record that names it, like any failure of the
// call; the next record on that name tries again. (New sessions of the database fail at their
// start while it preloads a library that does not exist; the default one is open already.)
TEST_F(PgSessions, SessionThatCannotBeOpenedFailsItsRecord) {
    const std::string set = "ALTER DATABASE " + db_ + " SET session_preload_libraries = ";
    const Run r = run({{"s.test", "statement ok\n" + set +
                                      "'slt_no_such_library'\n\n"
                                      "connection a\nstatement error\nSELECT 1\n\n"
                                      "statement ok\n" +
                                      set +
                                      "DEFAULT\n\n"
                                      "connection a\nstatement ok\nSELECT 1\n"}});
    EXPECT_EQ(r.result.status, 1);
    EXPECT_TRUE(r.log.starts_with("FAIL t/s.test:5: http error: ")) << r.log;
    EXPECT_TRUE(contains(r.log, "slt_no_such_library")) << r.log;
    EXPECT_TRUE(contains(r.result.out, "passed:  3/4 (75.0%)\n")) << r.result.out;
}

// -timeout limits every call, on the default session and on named ones (also one that waits
// for a lock another session of the script holds); the records after it run.
TEST_F(PgSessions, TimeoutFailsTheRecordAndTheRunGoesOn) {
    const auto start = std::chrono::steady_clock::now();
    const Run r = run({{"s.test",
                        "statement ok\nSELECT pg_sleep(3)\n\n"
                        "query I\nSELECT 1\n----\n1\n\n"
                        "statement ok\nCREATE TABLE t(a INTEGER)\n\n"
                        "connection a\nstatement ok\nBEGIN\n\n"
                        "connection a\nstatement ok\nLOCK TABLE t IN ACCESS EXCLUSIVE MODE\n\n"
                        "connection b\nquery I\nSELECT count(*) FROM t\n----\n0\n\n"
                        "connection a\nstatement ok\nCOMMIT\n\n"
                        "connection b\nquery I\nSELECT count(*) FROM t\n----\n0\n"}},
                      {"-timeout", "1s"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.log,
              "FAIL t/s.test:1: http error: canceling statement: deadline of 1s exceeded\n"
              "     SQL: SELECT pg_sleep(3)\n"
              "FAIL t/s.test:21: http error: canceling statement: deadline of 1s exceeded\n"
              "     SQL: SELECT count(*) FROM t\n");
    EXPECT_TRUE(contains(r.result.out, "passed:  6/8 (75.0%)\n")) << r.result.out;
    // Two calls of a second each; the server's 3 s are not waited for.
    EXPECT_GE(took, 1800ms);
    EXPECT_LT(took, 4s);
}

// A statement that waits for a row lock past -timeout is gone when its record ends: once the
// session holding the lock commits, the row holds that session's value, not the one of the
// statement that timed out.
TEST_F(PgSessions, TimedOutStatementNeverWritesAfterItsRecord) {
    const Run r = run({{"s.test",
                        "statement ok\nCREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER)\n\n"
                        "statement ok\nINSERT INTO t VALUES (1, 0)\n\n"
                        "connection a\nstatement ok\nBEGIN\n\n"
                        "connection a\nstatement ok\nUPDATE t SET v = 1 WHERE id = 1\n\n"
                        "connection b\nstatement ok\nUPDATE t SET v = 2 WHERE id = 1\n\n"
                        "connection a\nstatement ok\nCOMMIT\n\n"
                        "statement ok\nSELECT pg_sleep(0.2)\n\n"
                        "query I\nSELECT v FROM t\n----\n1\n\n"
                        "connection b\nquery I\nSELECT v FROM t\n----\n1\n\n"
                        "query I\nSELECT count(*) FROM pg_stat_activity "
                        "WHERE datname = current_database() AND state = 'active' "
                        "AND query LIKE 'UPDATE t SET v = 2%'\n----\n0\n"}},
                      {"-timeout", "500ms"});
    EXPECT_EQ(r.log,
              "FAIL t/s.test:16: http error: canceling statement: deadline of 500ms exceeded\n"
              "     SQL: UPDATE t SET v = 2 WHERE id = 1\n");
    EXPECT_TRUE(contains(r.result.out, "passed:  9/10 (90.0%)\n")) << r.result.out;
}

// A script that ends inside a transaction, open or failed, leaves nothing of it to the next
// script on the same default session: what it did is rolled back.
TEST_F(PgSessions, NextScriptStartsOutsideTheTransactionOfTheLast) {
    const Run r =
        run({{"1.test", "statement ok\nBEGIN\n\nstatement ok\nCREATE TABLE kept(a INTEGER)\n"},
             {"2.test",
              "query I\nSELECT count(*) FROM pg_tables WHERE tablename = 'kept'\n----\n0\n\n"
              "statement ok\nBEGIN\n\nstatement error\nSELECT * FROM no_such_table\n"},
             {"3.test", "query I\nSELECT 1\n----\n1\n"}});
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(r.result.status, 0);
    EXPECT_TRUE(contains(r.result.out, "passed:  6/6 (100.0%)\n")) << r.result.out;
}

}  // namespace
}  // namespace slt::testing
