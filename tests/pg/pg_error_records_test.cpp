// Error records against a real PostgreSQL server: patterns and message blocks checked under
// -strict and written back by -rewrite -strict; an error after the first rows refuses an error
// query; DETAIL lines are no part of the message.

#include "support/error_script_check.h"

#include "pg_fixture.h"

namespace slt::testing {
namespace {

class PgErrorRecords : public PgRunTest {};

TEST_F(PgErrorRecords, CheckedUnderStrictAndWrittenBack) {
    const std::string db = freshDatabase();
    const std::string setUp =
        "statement ok\nCREATE TABLE t1(a INTEGER PRIMARY KEY, b TEXT)\n\n"
        "statement ok\nINSERT INTO t1 VALUES(1, 'x')\n\n";
    const std::string tail =
        "query error ^rows error: .*division by zero\n"
        "SELECT * FROM generate_series(1,3) g WHERE 1/(g-2) <> 0\n\n"
        "query error\nSELECT nocol FROM t1\n----\n"
        "ERROR: column \"nocol\" does not exist (SQLSTATE 42703)\n";
    ErrorScript s;
    s.good = setUp +
             "statement error duplicate key value violates unique constraint \"t1_pkey\"\n"
             "INSERT INTO t1 VALUES(1, 'y')\n\n" +
             tail;
    s.wrong = setUp +
              "statement error violates check constraint\nINSERT INTO t1 VALUES(1, 'y')\n\n" +
              tail.substr(0, tail.rfind("ERROR")) + "ERROR: something else\n";
    s.failing = {"FAIL e.test:7: error mismatch", "FAIL e.test:13: error mismatch"};
    s.rewritten = setUp +
                  "statement error ERROR: duplicate key value violates unique constraint "
                  "\"t1_pkey\" \\(SQLSTATE 23505\\)\nINSERT INTO t1 VALUES(1, 'y')\n\n" +
                  tail;
    std::vector<std::string> args = pgArgs(db);
    checkErrorScript(args, s);
}

}  // namespace
}  // namespace slt::testing
