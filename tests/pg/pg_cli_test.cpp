// The built program with -pg against a real PostgreSQL server (SLT_PG_HOST and SLT_PG_PORT
// name it, scripts/pg-cluster.sh starts a throw-away one): the connection line, start-up
// failures, the demo scripts and a corpus script. Every run gets a database of its own, so
// that runs in parallel never see each other's tables.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "backend/pg/pg_backend.h"
#include "pg/pg_fixture.h"
#include "support/raw_server.h"
#include "support/support.h"

namespace slt::testing {
namespace {

using namespace std::chrono_literals;

// The count of the summary line that starts with `key` ("passed:  ", "failed:  "), after
// its colour sequence; -1 when there is none.
long long summaryCount(const std::string& out, const std::string& key) {
    const auto at = out.find("\n" + key + "\x1b[");
    if (at == std::string::npos) return -1;
    return std::stoll(out.substr(out.find('m', at) + 1));
}

std::size_t countLinesStartingWith(const std::string& text, const std::vector<std::string>& heads) {
    std::size_t n = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        for (const auto& h : heads) {
            if (text.compare(pos, h.size(), h) == 0) {
                ++n;
                break;
            }
        }
        const auto nl = text.find('\n', pos);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return n;
}

using PgCliTest = PgRunTest;

TEST_F(PgCliTest, ConnectionLineComesFirst) {
    const std::string db = freshDatabase();
    TempDir dir;
    dir.write("s.test",
              "statement ok\nCREATE TABLE t (a INTEGER)\n\n"
              "statement ok\nINSERT INTO t VALUES(7)\n\n"
              "query I nosort\nSELECT a FROM t\n----\n7\n\n"
              "query I nosort\nSELECT a + 1 FROM t\n----\n7\n");
    std::vector<std::string> args = pgArgs(db);
    args.insert(args.end(), {"-file", "s.test"});
    const RunResult r = runRunner(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    const std::string line =
        "Connected to PostgreSQL at " + host_ + ":" + port_ + " (database: " + db + ")\n";
    EXPECT_TRUE(r.out.starts_with(line + "\r\x1b[K")) << r.out;
    EXPECT_EQ(r.out.find("Connected to", line.size()), std::string::npos);
    EXPECT_NE(r.out.find("passed:  \x1b[32m3/4 (75.0%)\x1b[0m\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(dir.path() + "/sqllogictest-failures.log"),
              "FAIL s.test:12: result mismatch\n    want: [7]\n    got:  [8]\n" +
                  oneValueDiff("7", "8") + "     SQL: SELECT a + 1 FROM t\n");
}

TEST_F(PgCliTest, DemoScriptsPassAsAgainstTheReferenceServer) {
    TempDir work;
    const std::string log = work.path() + "/failures.log";
    std::string overHttp;
    {
        RefServer server;
        const RunResult r = runProgram(
            SLT_BINARY, {"-url", server.url(), "-dir", "testdata/sqllogictest", "-log", log},
            SLT_SOURCE_DIR);
        ASSERT_EQ(r.status, 0) << r.out << readFile(log);
        overHttp = maskTimes(lastingLines(r.out));
    }
    const std::string db = freshDatabase();
    std::vector<std::string> args = pgArgs(db);
    args.insert(args.end(), {"-dir", "testdata/sqllogictest", "-log", log});
    // The second run finds the first run's tables and drops them before each script.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const RunResult r = runProgram(SLT_BINARY, args, SLT_SOURCE_DIR);
        EXPECT_EQ(r.status, 0) << readFile(log);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readFile(log), "");
        const std::string line =
            "Connected to PostgreSQL at " + host_ + ":" + port_ + " (database: " + db + ")\n";
        ASSERT_TRUE(r.out.starts_with(line)) << r.out;
        EXPECT_EQ(maskTimes(lastingLines(r.out.substr(line.size()))), overHttp);
        EXPECT_EQ(summaryCount(r.out, "failed:  "), 0);
    }
}

// A start-up that cannot reach the database.
struct StartUpCase {
    std::string name;
    std::string host, port, db;
    std::string fragment;  // in the message after its fixed beginning
};

// The run ends at the ping: its message alone on standard error, status 1, nothing on
// standard output, and the failure log of an earlier run left as it was.
void expectPingFailure(const StartUpCase& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("s.test", "statement ok\nSELECT 1\n");
    const std::string log = dir.write("sqllogictest-failures.log", "old entries\n");
    const timespec stamp[2] = {{1'000'000'000, 123'456'789}, {1'000'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), stamp, 0), 0);

    const auto started = std::chrono::steady_clock::now();
    const RunResult r = runRunner(
        {"-pg", "-pg-host", c.host, "-pg-port", c.port, "-pg-db", c.db, "-file", "s.test"},
        dir.path());
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Failed to ping PostgreSQL server: ")) << r.err;
    EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    // The ping gives up after 5 seconds; the bound only catches a run that hangs.
    EXPECT_LT(took, 60s);

    EXPECT_EQ(readFile(log), "old entries\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, stamp[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, stamp[1].tv_nsec);
}

TEST_F(PgCliTest, UnreachableDatabaseEndsAtThePing) {
    // A port where nothing listens: one that was free a moment ago.
    int freePort;
    {
        RawServer probe([](int) {});
        freePort = probe.port();
    }
    // A server that accepts connections and never says a word.
    std::atomic<bool> done{false};
    RawServer silent([&](int) {
        while (!done)
            std::this_thread::sleep_for(10ms);
    });
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = true; }
    } release{done};

    const StartUpCase cases[] = {
        {"nothing listens", "127.0.0.1", std::to_string(freePort), "ordwyn",
         "port " + std::to_string(freePort) + " failed: Connection refused"},
        {"no answer within the ping deadline", "127.0.0.1", std::to_string(silent.port()), "ordwyn",
         "deadline"},
        {"unknown database", host_, port_, "slt_no'such",
         "database \"slt_no'such\" does not exist"},
        {"port out of range", "127.0.0.1", "70000", "ordwyn", "invalid port number: \"70000\""},
    };
    for (const auto& c : cases)
        expectPingFailure(c);
}

TEST_F(PgCliTest, OptionValuesAreNeverReadAsConnectionOptions) {
    // Each value reaches the client as one parameter, whatever it holds.
    const StartUpCase cases[] = {
        {"host with a blank", "a b", port_, "ordwyn", "could not translate host name \"a b\""},
        {"database starting with a quote", host_, port_, "'x", "database \"'x\" does not exist"},
        {"database with an option after a blank", host_, port_, "ordwyn sslmode=require",
         "database \"ordwyn sslmode=require\" does not exist"},
    };
    for (const auto& c : cases)
        expectPingFailure(c);
}

// An empty -pg-db leaves the client's default database (PGDATABASE here).
TEST_F(PgCliTest, EmptyDatabaseNameIsTheClientsDefault) {
    const std::string db = freshDatabase();
    TempDir dir;
    dir.write("s.test", "query T\nSELECT current_database()\n----\n" + db + "\n");
    ::setenv("PGDATABASE", db.c_str(), 1);
    const RunResult r = runRunner(
        {"-pg", "-pg-host", host_, "-pg-port", port_, "-pg-db", "", "-file", "s.test"}, dir.path());
    ::unsetenv("PGDATABASE");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir.path() + "/sqllogictest-failures.log"), "");
}

TEST_F(PgCliTest, CorpusScriptRunsToTheEnd) {
    if (!corpusPresent()) GTEST_SKIP() << kCorpusHelp;
    const std::string script = corpusPath("select1.test");
    const std::string text = readFile(script);
    ASSERT_FALSE(text.empty()) << script;
    const auto records =
        static_cast<long long>(countLinesStartingWith(text, {"statement ", "query "}));
    ASSERT_EQ(countLinesStartingWith(text, {"skipif ", "onlyif ", "halt"}), 0u);

    const std::string db = freshDatabase();
    TempDir dir;
    std::vector<std::string> args = pgArgs(db);
    args.insert(args.end(), {"-file", script});
    const RunResult r = runRunner(args, dir.path());
    const std::string log = readFile(dir.path() + "/sqllogictest-failures.log");
    const long long passed = summaryCount(r.out, "passed:  ");
    const long long failed = summaryCount(r.out, "failed:  ");
    std::cout << "[   INFO   ] select1.test over PostgreSQL: " << passed << " passed, " << failed
              << " failed of " << records << " records\n";

    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\x1b[1m--- Summary ---\x1b[0m\n"), std::string::npos);
    EXPECT_EQ(passed + failed, records);
    // Plain integer arithmetic: PostgreSQL gives the same answers as the corpus expects.
    EXPECT_EQ(failed, 0) << log.substr(0, 2000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(log, "");
}

TEST_F(PgCliTest, DatesReadInTheStyleTheScriptSets) {
    // A committed insert whose returned date comes back in the script's style passes, and
    // the values render as they do in the ISO style.
    const std::string records =
        "statement ok\nSET TimeZone = 'Europe/Berlin'\n\n"
        "statement ok\nCREATE TABLE d (d DATE, ts TIMESTAMP, tz TIMESTAMPTZ)\n\n"
        "statement ok\nINSERT INTO d VALUES ('2024-01-02', '2024-01-02 03:04:05.5', "
        "'2024-01-02 03:04:05+00') RETURNING d\n\n"
        "query TTT nosort\nSELECT d, ts, tz FROM d\n----\n"
        "2024-01-02 00:00:00 +0000 +0000\n2024-01-02 03:04:05.5 +0000 +0000\n"
        "2024-01-02 04:04:05 +0100 CET\n";
    for (const std::string style : {"ISO", "German", "SQL, DMY", "Postgres, MDY"}) {
        SCOPED_TRACE(style);
        const std::string db = freshDatabase();
        TempDir dir;
        dir.write("s.test", "statement ok\nSET DateStyle = '" + style + "'\n\n" + records);
        std::vector<std::string> args = pgArgs(db);
        args.insert(args.end(), {"-file", "s.test"});
        const RunResult r = runRunner(args, dir.path());
        EXPECT_EQ(readFile(dir.path() + "/sqllogictest-failures.log"), "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(summaryCount(r.out, "failed:  "), 0);
        EXPECT_NE(r.out.find("passed:  \x1b[32m5/5 (100.0%)\x1b[0m\n"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace slt::testing
