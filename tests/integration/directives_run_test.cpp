// Scripts that wait, retry, include, repeat and set up, run by the built program against the
// reference server: every form passing, retries, include failures, variables under -j 2,
// interrupted waits, and shell commands with and without -trusted.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/spawn.h"
#include "support/support.h"

namespace slt::testing {
namespace {

using namespace std::chrono_literals;

// Reports whether stat succeeds on the path, so a missing path and one that cannot be examined
// both count as absent; the tests use it to see whether a touch ran and whether a script's folder
// was removed.
bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// A table whose inserts fail until it holds three rows (the failed inserts keep their row): a
// record that inserts passes on its third attempt.
const std::string kCounter =
    "statement ok\nCREATE TABLE hits(n INTEGER)\n\n"
    "statement ok\nCREATE TRIGGER hits_late AFTER INSERT ON hits WHEN (SELECT count(*) FROM hits) "
    "< 3 BEGIN SELECT RAISE(FAIL, 'not yet'); END\n\n";

// After kCounter, the retried insert adds the third row, so the trigger stops raising and
// RETURNING yields 3. The loop inserts ids 0, 1 and 2, and the onlyif record adds a fourth row, so
// the final count of 4 holds only when the ordwyn-v2 label is given.
const std::string kEveryForm =
    kCounter +
    "include parts/setup.part\n\n"
    "query I retry 3 backoff 10ms\n"
    "INSERT INTO hits VALUES(1) RETURNING (SELECT count(*) FROM hits)\n"
    "----\n3\n\n"
    "sleep 10ms\n\n"
    "control substitution on\n\n"
    // A variable in an expected value stays as written; `\$` sends a `$`.
    "query T\nSELECT '\\$__DATABASE__'\n----\n$__DATABASE__\n\n"
    "query T\nSELECT '${UNSET_HERE:dflt}' || '$__DATABASE__'\n----\ndflt\n\n"
    "loop i 0 3\n\nstatement ok\nINSERT INTO people VALUES(${i}, 'p${i}')\n\n"
    "endloop\n\n"
    "foreach w a b\n\nquery T\nSELECT '${w}'\n----\n${w}\n\nendloop\n\n"
    "onlyif ordwyn-v2\nstatement ok\nINSERT INTO people VALUES(9, 'v2')\n\n"
    "system ok\necho hi\n----\nhi\n\n"
    "query I\nSELECT count(*) FROM people\n----\n4\n";

TEST(DirectivesRun, EveryFormPassesAndRetriesUntilTheThirdAttempt) {
    RefServer server;
    TempDir d;
    d.write("t/main.test", kEveryForm);
    d.write("t/parts/setup.part", "statement ok\nCREATE TABLE people(id INTEGER, name TEXT)\n");
    // -trusted lets the system record run, and -label ordwyn-v2 lets the onlyif insert run;
    // without the label the final count would be 3 and that record would fail.
    const RunResult r = runRunner({"-url", server.url(), "-dir", "t", "-trusted", "-label",
                                   "ordwyn-v2", "-progress=false", "-strict"},
                                  d.path());
    // No -log is given, so the failure log is read from its default name in the working folder.
    EXPECT_EQ(r.status, 0) << r.out << r.err << readFile(d.path() + "/sqllogictest-failures.log");
    const Summary s = readSummary(r.out);
    // 2 + 1 + 1 + 1 + 1 + 3 + 2 + 1 + 1 + 1 records: the directives are not counted.
    EXPECT_EQ(s.passed, 14);
    EXPECT_EQ(s.failed, 0);
    // The second run drops the included file's table first, and passes again.
    EXPECT_EQ(
        runRunner({"-url", server.url(), "-dir", "t", "-trusted", "-label", "ordwyn-v2"}, d.path())
            .status,
        0);
}

TEST(DirectivesRun, FailuresNameRetriesIncludedFilesAndLoopValues) {
    RefServer server;
    TempDir d;
    d.write("t/main.test", kCounter +
                               "statement ok retry 1 backoff 1ms\nINSERT INTO hits VALUES(1)\n\n"
                               "include inc.part\n\n"
                               "loop i 0 2\n\nquery I\nSELECT ${i}\n----\n1\n\nendloop\n");
    d.write("t/inc.part", "\nquery I\nSELECT 1\n----\n2\n");
    // Three entries are expected: the insert, the included record, and the loop record for i=0
    // only, since SELECT 1 matches the expected 1 when i is 1.
    const RunResult r = runRunner({"-url", server.url(), "-dir", "t", "-log", "f.log"}, d.path());
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> e = logEntries(readFile(d.path() + "/f.log"));
    ASSERT_EQ(e.size(), 3u) << r.out;
    EXPECT_TRUE(e[0].starts_with("FAIL t/main.test:7: expected ok, got error")) << e[0];
    EXPECT_NE(e[0].find(" (after 1 retries)\n"), std::string::npos) << e[0];
    EXPECT_TRUE(e[1].starts_with("FAIL t/main.test:10: t/inc.part:2: result mismatch")) << e[1];
    EXPECT_TRUE(e[2].starts_with("FAIL t/main.test:14: (i=0) result mismatch")) << e[2];
}

TEST(DirectivesRun, AnIncludeCycleMakesTheScriptUnreadableBeforeAnythingIsSent) {
    FakeServer server = acceptingServer();
    TempDir d;
    // Each include is resolved from the including file's folder: t/p/one.part names ../two.part,
    // which is t/two.part, which names p/one.part again, which is t/p/one.part, closing the cycle.
    d.write("t/a.test", "statement ok\nCREATE TABLE x(a INTEGER)\n\ninclude p/one.part\n");
    d.write("t/p/one.part", "include ../two.part\n");
    d.write("t/two.part", "include p/one.part\n");
    const RunResult r = runRunner({"-url", server.url(), "-dir", "t", "-progress=false"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error in t/a.test: t/two.part:1: include t/p/one.part: include cycle"),
              std::string::npos)
        << r.err;
    // Not even the CREATE TABLE before the include reaches the server, so the whole script,
    // includes and all, is read before anything is sent.
    EXPECT_TRUE(server.bodies().empty());
}

TEST(DirectivesRun, SystemWithoutTrustedFailsAndRunsNothing) {
    FakeServer server = acceptingServer();
    TempDir d;
    const std::string trace = d.path() + "/trace";
    d.write("t/a.test", "system ok\ntouch " + trace + "\n");
    const RunResult r = runRunner({"-url", server.url(), "-dir", "t", "-log", ""}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("FAIL t/a.test:1: system commands run only with -trusted"),
              std::string::npos)
        << r.out;
    // The trace file is absent, so the command was refused, not run and then failed.
    EXPECT_FALSE(exists(trace));
    // With it, the command runs; one killed at the deadline fails with its deadline.
    d.write("t/a.test", "system ok\ntouch " + trace + "\n\nsystem ok\nsleep 5\n");
    const auto start = std::chrono::steady_clock::now();
    const RunResult t = runRunner(
        {"-url", server.url(), "-dir", "t", "-log", "", "-trusted", "-timeout", "300ms"}, d.path());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(exists(trace));
    EXPECT_NE(t.out.find("FAIL t/a.test:4: command killed at its deadline of 300ms"),
              std::string::npos)
        << t.out;
}

TEST(DirectivesRun, VariablesAreReadFromTheEnvironmentOnlyWhenTrusted) {
    FakeServer server = acceptingServer();
    TempDir d;
    // With substitution on, $HOME is a variable; without -trusted it is treated as unset, so the
    // record fails before any SQL is sent.
    d.write("t/a.test", "control substitution on\n\nstatement ok\nSELECT '$HOME'\n");
    const RunResult r = runRunner({"-url", server.url(), "-dir", "t", "-log", ""}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("variable HOME is not set (environment variables are read only with "
                         "-trusted)"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(server.bodies().empty());
    EXPECT_EQ(runRunner({"-url", server.url(), "-dir", "t", "-trusted"}, d.path()).status, 0);
    ASSERT_EQ(server.bodies().size(), 1u);
    // With -trusted the single body sent no longer holds $HOME, so the environment's value was put
    // in its place.
    EXPECT_EQ(server.bodies()[0].find("$HOME"), std::string::npos) << server.bodies()[0];
}

TEST(DirectivesRun, EachScriptHasItsOwnTestFolderUnderTwoWorkers) {
    RefServer a, b;
    TempDir d;
    for (const char* name : {"one", "two"}) {
        d.write(std::string("t/") + name + ".test",
                "control substitution on\n\nsystem ok\ntouch $__TEST_DIR__/" + std::string(name) +
                    "\n\nsleep 200ms\n\nsystem ok\nls $__TEST_DIR__\n----\n" + name +
                    "\n\nsystem ok\necho $__TEST_DIR__ > " + d.path() + "/" + name + ".dir\n");
    }
    // Two URLs with -j 2 let both scripts run at once; the 200ms sleep keeps both alive together,
    // so each ls would list the other's file too if the scripts shared a folder.
    const RunResult r =
        runRunner({"-url", a.url() + "," + b.url(), "-dir", "t", "-trusted", "-j", "2", "-log", ""},
                  d.path());
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string one = readFile(d.path() + "/one.dir");
    const std::string two = readFile(d.path() + "/two.dir");
    // Each script echoed its folder path into its own .dir file, followed by echo's newline.
    EXPECT_NE(one, two);
    // Removed when their scripts ended.
    EXPECT_FALSE(exists(one.substr(0, one.size() - 1)));
    EXPECT_FALSE(exists(two.substr(0, two.size() - 1)));
}

TEST(DirectivesRun, AnInterruptedSleepEndsAtOnce) {
    FakeServer server = acceptingServer();
    TempDir d;
    d.write("t/a.test", "statement ok\nSELECT 1\n\nsleep 60s\n\nstatement ok\nSELECT 2\n");
    const pid_t pid = spawnProgram(SLT_BINARY, {"-url", server.url(), "-dir", "t"},
                                   {.cwd = d.path(), .in = {}, .out = {}, .err = {}});
    // Waits up to 400 × 5ms = 2s for the first SELECT to reach the server, then 100ms more so the
    // runner is inside the 60s sleep when SIGINT arrives.
    for (int i = 0; i < 400 && server.bodies().empty(); ++i)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // Exactly one body was sent, so the record after the sleep never ran.
    EXPECT_EQ(server.bodies().size(), 1u);
}

TEST(DirectivesRun, AnEmptyLabelIsACommandLineError) {
    // Each list holds at least one empty name: the whole list, a trailing one, a leading one, or
    // one between two commas. Status 2 is the command-line error.
    for (const char* labels : {"", "a,", ",a", "a,,b"}) {
        const RunResult r = runRunner({"-url", kUnreachable, "-label", labels});
        EXPECT_EQ(r.status, 2) << labels;
        EXPECT_NE(r.err.find("empty name in the list"), std::string::npos) << r.err;
    }
}

// A server where every text holding "FLAKY" fails until it has been sent `passOn` times.
FakeServer flakyServer(int passOn) {
    // The counter is shared through a pointer so every call of the copied handler counts together.
    // Bodies without FLAKY never touch it, since the find test comes first. With passOn 3 the
    // counter reaches 1 and 2 on the first two FLAKY bodies, which get the error, and 3 on the
    // third, which passes.
    auto seen = std::make_shared<std::atomic<int>>(0);
    return FakeServer([seen, passOn](const httplib::Request& req, httplib::Response& res) {
        if (req.body.find("FLAKY") != std::string::npos && ++*seen < passOn) {
            res.set_content(R"({"error":{"code":"EXEC_ERROR","message":"not yet"}})",
                            "application/json");
            return;
        }
        res.set_content("{}", "application/json");
    });
}

// Counts the bodies that hold part, once per body however often it appears in it.
std::size_t sentWith(const FakeServer& server, const std::string& part) {
    std::size_t n = 0;
    for (const std::string& b : server.bodies())
        n += b.find(part) != std::string::npos ? 1 : 0;
    return n;
}

TEST(DirectivesRun, RetriesStopAtThePassAndComeBeforeStop) {
    TempDir d;
    d.write("t/a.test",
            "statement ok retry 5 backoff 1ms\nSELECT 'FLAKY'\n\n"
            "statement ok retry 5 backoff 1ms\nSELECT 'steady'\n");
    FakeServer third = flakyServer(3);
    const RunResult r = runRunner({"-url", third.url(), "-dir", "t", "-log", ""}, d.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readSummary(r.out).passed, 2);
    // Two failures and the pass on the third attempt: three sends, with three of the five retries
    // unused.
    EXPECT_EQ(sentWith(third, "FLAKY"), 3u);
    EXPECT_EQ(sentWith(third, "steady"), 1u);  // a passing record runs once
    // Under -stop, a record that fails every attempt stops the run after its last one.
    d.write("t/a.test",
            "statement ok retry 2 backoff 1ms\nSELECT 'FLAKY'\n\n"
            "statement ok\nSELECT 'after'\n");
    // With passOn 100, FLAKY never passes in this run; retry 2 gives three attempts, all failing.
    FakeServer never = flakyServer(100);
    const RunResult s =
        runRunner({"-url", never.url(), "-dir", "t", "-log", "", "-stop"}, d.path());
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(sentWith(never, "FLAKY"), 3u);
    EXPECT_EQ(sentWith(never, "after"), 0u);
    EXPECT_NE(s.out.find("expected ok, got error"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find(" (after 2 retries)"), std::string::npos) << s.out;
}

TEST(DirectivesRun, RewriteWritesIncludedFilesOnceAndNamesLoopRecords) {
    RefServer server;
    TempDir d;
    const std::string main =
        "loop i 0 2\n\nquery I\nSELECT ${i}\n----\n7\n\nendloop\n\n"
        "include inc.part\n\nquery I\nSELECT 5\n----\n6\n";
    const std::string inc = "# shared\nquery I\nSELECT 3\n----\n4\n";
    d.write("t/main.test", main);
    d.write("t/inc.part", inc);
    const RunResult r =
        runRunner({"-url", server.url(), "-dir", "t", "-rewrite", "-log", ""}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "cannot rewrite t/main.test:3: a record inside a loop (i=0) is not written\n"
              "cannot rewrite t/main.test:3: a record inside a loop (i=1) is not written\n");
    // The final record of main.test and the one in inc.part are rewritten; the loop's record is
    // reported on stderr once per value and left alone, and status 1 reflects those failing
    // records.
    EXPECT_NE(r.out.find("rewrote: 2 records in 2 scripts\n"), std::string::npos) << r.out;
    // The record written in the script itself and the one of the included file are
    // rewritten; the loop's stays as it was.
    EXPECT_EQ(readFile(d.path() + "/t/main.test"), main.substr(0, main.size() - 2) + "5\n");
    EXPECT_EQ(readFile(d.path() + "/t/inc.part"), "# shared\nquery I\nSELECT 3\n----\n3\n");

    // A file that two scripts include (or one, twice) is never written.
    d.write("t/main.test", "include inc.part\n");
    d.write("t/other.test", "include inc.part\n");
    d.write("t/inc.part", inc);
    const RunResult twice =
        runRunner({"-url", server.url(), "-dir", "t", "-rewrite", "-log", ""}, d.path());
    EXPECT_EQ(twice.status, 1);
    // The same file included by two scripts is refused before anything is written to it.
    EXPECT_EQ(twice.err, "cannot rewrite t/inc.part: included more than once in the run\n");
    EXPECT_EQ(readFile(d.path() + "/t/inc.part"), inc);
    // One script including the file twice is refused the same way.
    d.write("t/main.test", "include inc.part\n\ninclude inc.part\n");
    ::unlink((d.path() + "/t/other.test").c_str());
    EXPECT_EQ(runRunner({"-url", server.url(), "-dir", "t", "-rewrite", "-log", ""}, d.path()).err,
              "cannot rewrite t/inc.part: included more than once in the run\n");
    EXPECT_EQ(readFile(d.path() + "/t/inc.part"), inc);
}

// -slowest lists a record of an included file where it is written, and a retried record with
// its waits.
TEST(DirectivesRun, SlowestCountsWaitsAndNamesWhereRecordsAreWritten) {
    // flakyServer(2) fails only the first FLAKY attempt, so the record passes on its retry after
    // the 300ms backoff.
    FakeServer server = flakyServer(2);
    TempDir d;
    d.write("t/main.test",
            "include inc.part\n\nstatement ok retry 1 backoff 300ms\nSELECT 'FLAKY'\n");
    d.write("t/inc.part", "\nstatement ok\nSELECT 'included'\n");
    const RunResult r = runRunner({"-url", server.url(), "-dir", "t", "-slowest", "5", "-log", "",
                                   "-progress=false", "-color=false"},
                                  d.path());
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string block = r.out.substr(r.out.find("--- Slowest records ---\n"));
    static const std::regex kBlock(
        "--- Slowest records ---\n"
        "([3-9][0-9]{2}ms|[0-9.]+s) +t/main\\.test:3 +SELECT 'FLAKY'\n"
        "[0-9.]+m?s +t/inc\\.part:2 +SELECT 'included'\n");
    EXPECT_TRUE(std::regex_match(block, kBlock)) << block;
}

}  // namespace
}  // namespace slt::testing
