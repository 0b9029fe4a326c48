// The forms that wait, retry, include, repeat and set up, over a real PostgreSQL server: a
// script using every form passes (a query that fails until its third attempt among them), and
// under -j 2 each worker's $__DATABASE__ is its own scratch database.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <string>
#include <vector>

#include "pg/pg_fixture.h"
#include "support/spawn.h"
#include "support/support.h"

namespace slt::testing {
namespace {

// Adds nothing to PgRunTest; the tests use its freshDatabase, pgArgs and runRunner.
class PgDirectivesTest : public PgRunTest {};

// The script has 13 records: 2 from the included part, the retried query, the $__DATABASE__ query,
// the "abx" query, 3 loop inserts, 2 foreach queries, the onlyif insert, the system command and
// the final count. sleep and control lines are not counted. The count is 4: the 3 loop inserts
// plus the onlyif insert, which runs because the label matches.
TEST_F(PgDirectivesTest, EveryFormPassesAndRetriesUntilTheThirdAttempt) {
    const std::string db = freshDatabase();
    TempDir d;
    d.write("t/parts/setup.part",
            "statement ok\nCREATE TABLE people(id INTEGER, name TEXT)\n\n"
            "statement ok\nCREATE SEQUENCE attempts\n");
    d.write("t/main.test",
            "include parts/setup.part\n\n"
            // nextval is not undone by the error: the third attempt sees 3.
            "query I retry 3 backoff 10ms\n"
            "SELECT CASE WHEN v < 3 THEN 1 / (v - v) ELSE v END FROM (SELECT nextval('attempts') "
            "AS v) x\n----\n3\n\n"
            "sleep 10ms\n\n"
            "control substitution on\n\n"
            "query I\nSELECT CASE WHEN current_database() = '$__DATABASE__' THEN 1 ELSE 0 END\n"
            "----\n1\n\n"
            "query T\nSELECT $$ab$$ || '${UNSET_HERE:x}'\n----\nabx\n\n"
            "loop i 0 3\n\nstatement ok\nINSERT INTO people VALUES(${i}, 'p${i}')\n\nendloop\n\n"
            "foreach w a b\n\nquery T\nSELECT '${w}'\n----\n${w}\n\nendloop\n\n"
            "onlyif ordwyn-v2\nstatement ok\nINSERT INTO people VALUES(9, 'v2')\n\n"
            "system ok\necho hi\n----\nhi\n\n"
            "query I\nSELECT count(*) FROM people\n----\n4\n");
    std::vector<std::string> args = pgArgs(db);
    // -trusted lets "system ok" run. -label ordwyn-v2 makes the onlyif record apply. -strict is
    // checked against the expected 13 passes.
    args.insert(args.end(),
                {"-dir", "t", "-trusted", "-label", "ordwyn-v2", "-strict", "-progress=false"});
    const RunResult r = runRunner(args, d.path());
    // The failures log is printed only when the status check fails.
    EXPECT_EQ(r.status, 0) << r.out << r.err << readFile(d.path() + "/sqllogictest-failures.log");
    EXPECT_EQ(readSummary(r.out).passed, 13);
}

// Both files create the same table "mine", which would fail in a shared database. Each file writes
// the $__DATABASE__ it saw to a file of its own, and the two names must differ and start with the
// given database name followed by "_".
TEST_F(PgDirectivesTest, EachWorkerSeesItsOwnScratchDatabase) {
    const std::string db = freshDatabase();
    TempDir d;
    for (const std::string name : {"one", "two"}) {
        d.write("t/" + name + ".test",
                "control substitution on\n\n"
                "statement ok\nCREATE TABLE mine(a INTEGER)\n\n"
                "query I\nSELECT CASE WHEN current_database() = '$__DATABASE__' THEN 1 ELSE 0 END\n"
                "----\n1\n\nsleep 200ms\n\n"
                "system ok\necho $__DATABASE__ > " +
                    d.path() + "/" + name + ".db\n");
    }
    std::vector<std::string> args = pgArgs(db);
    // -j 2 asks for two workers, one for each of the two files.
    args.insert(args.end(), {"-dir", "t", "-trusted", "-j", "2", "-log", ""});
    const RunResult r = runRunner(args, d.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string one = readFile(d.path() + "/one.db");
    const std::string two = readFile(d.path() + "/two.db");
    EXPECT_NE(one, two);
    EXPECT_TRUE(one.starts_with(db + "_")) << one;
    EXPECT_TRUE(two.starts_with(db + "_")) << two;
}

// An include cycle and a command without -trusted: nothing is sent or run. An interrupted
// sleep ends the run at once.
TEST_F(PgDirectivesTest, CyclesCommandsAndInterruptedSleeps) {
    const std::string db = freshDatabase();
    TempDir d;
    const std::string trace = d.path() + "/trace";
    // a.test includes p/one.part, which includes a.test back; this is the include cycle.
    d.write("t/a.test", "statement ok\nCREATE TABLE sent(a INTEGER)\n\ninclude p/one.part\n");
    d.write("t/p/one.part", "include ../a.test\n");
    // Without -trusted, b.test's system record fails and touch never runs. Only b.test's CREATE
    // TABLE passes, which gives the count of 1 below.
    d.write("t/b.test",
            "statement ok\nCREATE TABLE b_ran(a INTEGER)\n\nsystem ok\ntouch " + trace + "\n");
    std::vector<std::string> args = pgArgs(db);
    // -trusted is absent here, so the system record in b.test is refused.
    args.insert(args.end(), {"-dir", "t", "-log", "", "-progress=false"});
    const RunResult r = runRunner(args, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error in t/a.test: t/p/one.part:1: include t/a.test: include cycle"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("FAIL t/b.test:4: system commands run only with -trusted"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(readSummary(r.out).passed, 1);  // b.test's table only
    // access returning -1 shows the trace file was never created.
    EXPECT_EQ(::access(trace.c_str(), F_OK), -1);

    // The second run has a single file whose 60s sleep follows one statement.
    d.write("t/a.test", "statement ok\nSELECT 1\n\nsleep 60s\n");
    ::unlink((d.path() + "/t/b.test").c_str());
    const pid_t pid =
        spawnProgram(SLT_BINARY, args, {.cwd = d.path(), .in = {}, .out = {}, .err = {}});
    // The 700ms wait lets the run reach the sleep before the signal is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto start = std::chrono::steady_clock::now();
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The run must end within a second of SIGINT, far short of the 60s sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // 130 is 128 plus SIGINT's number 2, the usual exit status after an interrupt.
    EXPECT_EQ(WEXITSTATUS(status), 130);
}

}  // namespace
}  // namespace slt::testing
