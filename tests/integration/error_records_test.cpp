// Error records against the reference server: patterns on the header and message blocks,
// checked under -strict and written back by -rewrite -strict; and values that change from run
// to run.

#include <gtest/gtest.h>

#include "support/error_script_check.h"
#include "support/support.h"

namespace slt::testing {
namespace {

const char* const kSetUp =
    "statement ok\nCREATE TABLE t1(a INTEGER PRIMARY KEY, b TEXT)\n\n"
    "statement ok\nINSERT INTO t1 VALUES(1, 'x')\n\n";

TEST(ErrorRecordsRun, CheckedUnderStrictAndWrittenBack) {
    RefServer server;
    ErrorScript s;
    const std::string tail =
        "statement error ^no such table: nosuch$\nSELECT * FROM nosuch\n\n"
        "query error no such column\nSELECT nocol FROM t1\n\n"
        "query IT nosort\nSELECT a, b FROM t1\n----\n1\n<slt:ignore>\n";
    s.good = std::string(kSetUp) +
             "statement error UNIQUE constraint failed\nINSERT INTO t1 VALUES(1, 'y')\n\n"
             "statement error\nSELECT * FROM nosuch2\n----\nno such table: nosuch2\n\n"
             "query error\nSELECT nocol2 FROM t1\n----\nno such column: nocol2\n\n" +
             tail;
    s.wrong = std::string(kSetUp) +
              "statement error CHECK constraint\nINSERT INTO t1 VALUES(1, 'y')\n\n"
              "statement error\nSELECT * FROM nosuch2\n----\nno such table: other\n\n"
              "query error\nSELECT nocol2 FROM t1\n----\nno such column: nocol2\n\n" +
              tail;
    s.failing = {"FAIL e.test:7: error mismatch", "FAIL e.test:10: error mismatch"};
    // The header pattern becomes the full message, its dot escaped for the pattern; records whose
    // message blocks already match stay as written.
    s.rewritten = std::string(kSetUp) +
                  "statement error UNIQUE constraint failed: t1\\.a\n"
                  "INSERT INTO t1 VALUES(1, 'y')\n\n"
                  "statement error\nSELECT * FROM nosuch2\n----\nno such table: nosuch2\n\n"
                  "query error\nSELECT nocol2 FROM t1\n----\nno such column: nocol2\n\n" +
                  tail;
    checkErrorScript({"-url", server.url()}, s);
}

// Without -strict an error record passes on any error, and a message block is no SQL.
TEST(ErrorRecordsRun, TextsAreCheckedOnlyUnderStrict) {
    RefServer server;
    TempDir dir;
    dir.write("e.test", std::string(kSetUp) +
                            "statement error this text does not match anything\n"
                            "INSERT INTO t1 VALUES(1, 'y')\n\n"
                            "query error\nSELECT nocol FROM t1\n----\nsomething else\n\n"
                            "query error\nSELECT a FROM t1\n");
    const RunResult r = runRunner(
        {"-url", server.url(), "-file", "e.test", "-progress=false", "-log", ""}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("FAIL e.test:15: expected error, got ok\n"), std::string::npos) << r.out;
    EXPECT_EQ(readSummary(r.out).failed, 1);
}

}  // namespace
}  // namespace slt::testing
