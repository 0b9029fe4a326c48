// Records judged by the built program against a fake server whose answers each test fixes;
// the failure log is compared byte for byte.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <map>
#include <thread>

#include "support/spawn.h"
#include "support/support.h"

namespace slt::testing {
namespace {

// Answers by SQL text; an unknown text gets an empty successful answer.
class ScriptedServer {
  public:
    // The handler captures this, so the object must stay where it was built while the server runs;
    // answers_ is declared before server_ and so is filled before the server starts. A key matches
    // only when the body is exactly {"sql":"key"}, with the key put in unescaped.
    explicit ScriptedServer(std::map<std::string, std::string> answers)
        : answers_(std::move(answers)),
          server_([this](const httplib::Request& req, httplib::Response& res) {
              std::string body = "{}";
              for (const auto& [sql, answer] : answers_) {
                  if (req.body == R"({"sql":")" + sql + R"("})") body = answer;
              }
              res.set_content(body, "application/json");
          }) {}
    std::string url() const { return server_.url(); }
    std::vector<std::string> bodies() const { return server_.bodies(); }

  private:
    std::map<std::string, std::string> answers_;
    FakeServer server_;
};

std::string rows(const std::string& r) {
    return R"({"rows":)" + r + "}";
}
// A server error answer whose message, no such table: t, is what the failure texts quote.
const std::string kServerError = R"({"error":{"code":"E","message":"no such table: t"}})";

struct ScriptRun {
    RunResult result;
    std::string log;
};

// Each call gets a fresh folder, so the default failure log read afterwards belongs to this run
// alone; extra flags follow -file s.test.
ScriptRun runScript(const ScriptedServer& server, const std::string& script,
                    std::vector<std::string> extra = {}) {
    TempDir dir;
    dir.write("s.test", script);
    std::vector<std::string> args = {"-url", server.url(), "-file", "s.test"};
    args.insert(args.end(), extra.begin(), extra.end());
    ScriptRun run;
    run.result = runRunner(args, dir.path());
    run.log = readFile(dir.path() + "/sqllogictest-failures.log");
    return run;
}

TEST(Evaluation, FailureTexts) {
    ScriptedServer server({
        {"S1", "{}"},
        {"S2", kServerError},
        {"Q1", rows(R"([[1,"a"],[2,"b"]])")},
        {"Q2", kServerError},
        {"Q3", rows("[[3.7],[-0.5],[1e20]]")},
        {"BAD", "not json"},
    });
    // Under I, 3.7 is shown as 3, -0.5 as 0, and 1e20, beyond the 64-bit range, as the largest
    // 64-bit integer.
    const std::string script =
        "statement ok\nS1\n\n"                                     // pass
        "statement ok\nS2\n\n"                                     // expected ok, got error
        "statement error\nS2\n\n"                                  // pass
        "statement error\nS1\n\n"                                  // expected error, got ok
        "query IT nosort\nQ1\n----\n1\na\n2\nb\n\n"                // pass
        "query IT nosort\nQ1\n----\n1\na\n2\nc\n\n"                // mismatch
        "query I nosort\nQ2\n----\n1\n\n"                          // unexpected error
        "query I nosort\nQ3\n----\n3\n0\n9223372036854775807\n\n"  // pass: integer rendering
        "query I nosort\nQ1\n\n"   // no expected lines, values returned
        "query I nosort\nS1\n\n"   // no values, none expected: pass
        "query I nosort\nBAD\n\n"  // decoding failure
        "statement ok\nBAD\n";
    const ScriptRun run = runScript(server, script);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.log,
              "FAIL s.test:4: expected ok, got error: no such table: t\n     SQL: S2\n"
              "FAIL s.test:10: expected error, got ok\n     SQL: S1\n"
              "FAIL s.test:21: result mismatch\n    want: [1 a 2 c]\n    got:  [1 a 2 b]\n"
              "      want 4 values, got 4 (2 per row)\n      @@ -1,2 +1,2 @@\n       1 | a\n"
              "      -2 | c\n      +2 | b\n"
              "     SQL: Q1\n"
              "FAIL s.test:29: unexpected error: no such table: t\n     SQL: Q2\n"
              "FAIL s.test:41: result mismatch\n    want: []\n    got:  [1 a 2 b]\n"
              "      want 0 values, got 4 (1 per row)\n      @@ -0,0 +1,4 @@\n      +1\n"
              "      +a\n      +2\n      +b\n     SQL: Q1\n"
              "FAIL s.test:47: http error: decode response: invalid value at offset 1\n"
              "     SQL: BAD\n"
              "FAIL s.test:50: http error: decode response: invalid value at offset 1\n"
              "     SQL: BAD\n");
    EXPECT_NE(run.result.out.find("passed:  \x1b[32m5/12 (41.7%)\x1b[0m\n"), std::string::npos)
        << run.result.out;
}

TEST(Evaluation, SortModes) {
    ScriptedServer server({{"Q", rows(R"([["b","1"],["a","2"],["a","1"],["10","x"],["9","y"]])")}});
    const std::string script =
        // rowsort: rows in any order, values inside a row keep their order
        "query TT rowsort\nQ\n----\n9\ny\na\n2\nb\n1\na\n1\n10\nx\n\n"
        // valuesort: values in any order
        "query TT valuesort\nQ\n----\nx\ny\n1\n1\n2\na\na\nb\n10\n9\n\n"
        // nosort: the server's order
        "query TT nosort\nQ\n----\nb\n1\na\n2\na\n1\n10\nx\n9\ny\n\n"
        // sort words are case-sensitive: RowSort leaves the server's order
        "query TT RowSort\nQ\n----\n10\nx\n9\ny\na\n1\na\n2\nb\n1\n\n"
        // rowsort failure shows both lists sorted
        "query TT rowsort\nQ\n----\nz\nz\n";
    const ScriptRun run = runScript(server, script);
    EXPECT_EQ(run.log,
              "FAIL s.test:43: result mismatch\n    want: [10 x 9 y a 1 a 2 b 1]\n"
              "    got:  [b 1 a 2 a 1 10 x 9 y]\n"
              "      want 10 values, got 10 (2 per row)\n      @@ -1,5 +1,5 @@\n"
              "      +b | 1\n      +a | 2\n      +a | 1\n       10 | x\n       9 | y\n"
              "      -a | 1\n      -a | 2\n      -b | 1\n     SQL: Q\n"
              "FAIL s.test:57: result mismatch\n    want: [z z]\n"
              "    got:  [10 x 9 y a 1 a 2 b 1]\n"
              "      want 2 values, got 10 (2 per row)\n      @@ -1 +1,5 @@\n      -z | z\n"
              "      +10 | x\n      +9 | y\n      +a | 1\n      +a | 2\n      +b | 1\n"
              "     SQL: Q\n");
}

TEST(Evaluation, HashLinesAndLabels) {
    ScriptedServer server({{"Q12", rows("[[1],[2]]")},
                           {"Q21", rows("[[2],[1]]")},
                           {"Q3", rows("[[3]]")},
                           {"EMPTY", rows("[]")}});
    const std::string hash12 = "6ddb4095eb719e2a9f0a3f95677d24e0";     // "1\n2\n"
    const std::string hashEmpty = "68b329da9893e34099c7d8ad5cb9c940";  // "\n"
    const std::string script =
        "query I nosort\nQ12\n----\n2 values hashing to " + hash12 +
        "\n\n"  // 1 pass
        "query I valuesort\nQ21\n----\n2 values hashing to " +
        hash12 +
        "\n\n"  // 6 pass
        "query I nosort\nQ21\n----\n2 values hashing to " +
        hash12 +
        "\n\n"  // 11 mismatch
        "query I nosort\nQ12\n----\n3 values hashing to " +
        hash12 +
        "\n\n"  // 16 count
        "query I nosort\nQ12\n----\n2 values Hashing to " +
        hash12 +
        "\n\n"  // 21 plain
        "query I nosort\nEMPTY\n----\nx values hashing to " +
        hashEmpty +
        "\n\n"  // 26 pass
        "query I nosort\nQ3\n----\nx values hashing to " +
        hashEmpty +
        "\n\n"  // 31 want 0
        "query I nosort\nQ12\n----\n2 values hashing to " +
        hash12 +
        " extra\n\n"  // 36 plain
        // labels: the first stores its values even though it fails
        "query I nosort L1\nQ12\n----\n9\n\n"                       // 41 mismatch, stores [1 2]
        "query I nosort L1\nQ12\n----\nwrong\nlines\n\n"            // 46 pass against the label
        "query I nosort L1\nQ21\n----\n2\n1\n\n"                    // 51 label mismatch
        "query I rowsort L1\nQ21\n----\n1 values hashing to x\n\n"  // 56 pass against the label
        "query I nosort lab\"el\nEMPTY\n\n"                         // 61 pass, stores []
        "query I nosort lab\"el\nEMPTY\n----\n1\n";                 // 65 pass: two empty results
    const ScriptRun run = runScript(server, script);
    EXPECT_EQ(run.log,
              "FAIL s.test:11: hash mismatch: want " + hash12 +
                  " got cb0e93933b5e2202825f38da7587cf07\n     SQL: Q21\n"
                  "FAIL s.test:16: hash record: want 3 values got 2\n     SQL: Q12\n"
                  "FAIL s.test:21: result mismatch\n    want: [2 values Hashing to " +
                  hash12 +
                  "]\n    got:  [1 2]\n"
                  "      want 1 value, got 2 (1 per row)\n      @@ -1 +1,2 @@\n"
                  "      -2 values Hashing to " +
                  hash12 +
                  "\n      +1\n      +2\n     SQL: Q12\n"
                  "FAIL s.test:31: hash record: want 0 values got 1\n     SQL: Q3\n"
                  "FAIL s.test:36: result mismatch\n    want: [2 values hashing to " +
                  hash12 +
                  " extra]\n    got:  [1 2]\n"
                  "      want 1 value, got 2 (1 per row)\n      @@ -1 +1,2 @@\n"
                  "      -2 values hashing to " +
                  hash12 +
                  " extra\n      +1\n      +2\n     SQL: Q12\n"
                  "FAIL s.test:41: result mismatch\n    want: [9]\n    got:  [1 2]\n"
                  "      want 1 value, got 2 (1 per row)\n      @@ -1 +1,2 @@\n      -9\n"
                  "      +1\n      +2\n     SQL: Q12\n"
                  "FAIL s.test:52: label \"L1\" result mismatch\n    want: [1 2]\n    got:  [2 1]\n"
                  "      want 2 values, got 2 (1 per row)\n      @@ -1,2 +1,2 @@\n      -1\n"
                  "       2\n      +1\n"
                  "     SQL: Q21\n");
}

TEST(Evaluation, VerboseLogAndStop) {
    ScriptedServer server({{"BAD", kServerError}});
    const std::string script =
        "statement ok\nA\n\nstatement ok\nBAD\n\nstatement ok\nB\n\nskipif ordwyn\nstatement "
        "ok\nC\n";
    const ScriptRun verbose = runScript(server, script, {"-v"});
    // -v adds an ok line for each passing record; the record under skipif ordwyn leaves no line at
    // all.
    EXPECT_EQ(verbose.log,
              "  ok   s.test:1\n"
              "FAIL s.test:4: expected ok, got error: no such table: t\n     SQL: BAD\n"
              "  ok   s.test:7\n");

    // -stop: the records after the first failure are neither run nor counted as skipped.
    const ScriptRun stopped = runScript(server, script, {"-stop"});
    EXPECT_EQ(stopped.result.status, 1);
    EXPECT_NE(stopped.result.out.find("skipped: 0\n"), std::string::npos);
    // Under -stop, A passes and BAD fails; B is never run, giving 1/2.
    EXPECT_NE(stopped.result.out.find("passed:  \x1b[32m1/2 (50.0%)"), std::string::npos);
}

TEST(Evaluation, WithoutLogFailuresGoToStandardOutput) {
    ScriptedServer server({{"BAD", kServerError}});
    TempDir dir;
    dir.write("s.test", "statement ok\nA\n\nstatement ok\nBAD\n");
    // -log "" sends the entries to standard output, where the -v ok lines do not appear and no log
    // file is made.
    const RunResult r =
        runRunner({"-url", server.url(), "-file", "s.test", "-log", "", "-v"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The entry continues the progress line that stands on the terminal's line.
    EXPECT_NE(r.out.find("\x1b[0m"
                         "FAIL s.test:4: expected ok, got error: no such table: t\n"
                         "     SQL: BAD\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("  ok   "), std::string::npos);
    EXPECT_EQ(r.out.find("log:"), std::string::npos);
    EXPECT_FALSE(std::ifstream(dir.path() + "/sqllogictest-failures.log").good());
}

TEST(Evaluation, FlattenedSqlInTheLog) {
    ScriptedServer server({});
    const std::string sql121(121, 'x');
    const std::string sql120(120, 'y');
    const std::string script =
        "statement error\n  SELECT 1,\n  2  \n\n"
        "statement error\n" +
        sql120 +
        "\n\n"
        "statement error\n" +
        sql121 + "\n";
    const ScriptRun run = runScript(server, script);
    // Each newline becomes a space and the ends are trimmed, so inner spaces remain: "SELECT 1,"
    // plus a space plus "  2" gives three spaces. 120 characters are kept whole, while 121 are cut
    // to 117 followed by "...", 120 in all.
    EXPECT_EQ(run.log,
              "FAIL s.test:1: expected error, got ok\n     SQL: SELECT 1,   2\n"
              "FAIL s.test:5: expected error, got ok\n     SQL: " +
                  sql120 +
                  "\n"
                  "FAIL s.test:8: expected error, got ok\n     SQL: " +
                  std::string(117, 'x') + "...\n");
}

TEST(Evaluation, CleanupGoesFirstAndIsSilent) {
    ScriptedServer server({{"DROP TABLE IF EXISTS t1", kServerError}});
    const std::string script =
        "statement ok\nCREATE VIEW v1 AS SELECT 1\n\n"
        "statement ok\nCREATE TABLE t1 (a INT)\n\n"
        "statement ok\nCREATE TABLE t2(a INT)\n";
    const ScriptRun run = runScript(server, script);
    EXPECT_EQ(run.result.status, 0) << run.log;
    EXPECT_EQ(run.log, "");
    // Before the script, each created name is dropped: the view first, then the tables in reverse
    // order of creation, whether a space or a parenthesis follows the name. The failing drop of t1
    // is neither logged nor counted.
    EXPECT_EQ(
        server.bodies(),
        (std::vector<std::string>{
            R"({"sql":"DROP VIEW IF EXISTS v1"})", R"({"sql":"DROP TABLE IF EXISTS t2"})",
            R"({"sql":"DROP TABLE IF EXISTS t1"})", R"({"sql":"CREATE VIEW v1 AS SELECT 1"})",
            R"j({"sql":"CREATE TABLE t1 (a INT)"})j", R"j({"sql":"CREATE TABLE t2(a INT)"})j"}));
}

TEST(Evaluation, FailureSurvivesSigkill) {
    // The second record hangs on the server; the first one's failure must already be in the
    // log when the runner is killed.
    std::atomic<bool> hung{false};
    std::atomic<bool> release{false};
    // The server is declared after the two flags, so it is destroyed before them and its handler
    // never sees them gone.
    FakeServer server([&](const httplib::Request& req, httplib::Response& res) {
        if (req.body.find("HANG") != std::string::npos) {
            hung = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        res.set_content("{}", "application/json");
    });
    TempDir dir;
    dir.write("s.test", "statement error\nOK\n\nstatement ok\nHANG\n");
    const pid_t pid = spawnProgram(SLT_BINARY, {"-url", server.url(), "-file", "s.test"},
                                   {.cwd = dir.path(), .in = {}, .out = {}, .err = {}});
    // Waits up to 1000 × 10ms = 10s for the second record to reach the server.
    for (int i = 0; i < 1000 && !hung; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(hung);
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    // Releasing the handler after the kill lets the server thread finish its reply so the server
    // can be shut down.
    release = true;
    // SIGKILL leaves the runner no chance to write at exit, so the first failure must have been
    // written out before the hanging request was sent.
    EXPECT_EQ(readFile(dir.path() + "/sqllogictest-failures.log"),
              "FAIL s.test:1: expected error, got ok\n     SQL: OK\n");
}

TEST(Evaluation, LogThatCannotBeWrittenIsReportedOnce) {
    ScriptedServer server({});
    TempDir dir;
    dir.write("s.test", "statement error\nA\n\nstatement error\nB\n");
    const RunResult r =
        runRunner({"-url", server.url(), "-file", "s.test", "-log", "/dev/full"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // Writing to /dev/full fails with no space left on device; both records fail, yet the error is
    // printed once and both failures still count in the summary.
    EXPECT_EQ(r.err, "cannot write log file: write /dev/full: no space left on device\n");
    EXPECT_NE(r.out.find("failed:  \x1b[31m2\x1b[0m"), std::string::npos);
}

}  // namespace
}  // namespace slt::testing
