// The reference query server: answers of POST /query, its command line, a database file
// that outlives the process, and shutdown on SIGINT / SIGTERM.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"

namespace slt::testing {
namespace {

// One request and the answer it must get: status and body are compared byte for byte, and every
// answer must also carry the Content-Type application/json.
struct Exchange {
    std::string body;  // request body, sent as is
    int status;
    std::string answer;  // exact expected answer body
};

// The exchanges of a case share one server, so later steps see the tables and rows that earlier
// steps left behind; `name` becomes the suffix of the generated test name.
struct QueryCase {
    std::string name;
    std::vector<Exchange> exchanges;  // in order, against one fresh server
};

// The text is placed between the quotes as it stands, with no escaping, so callers write JSON
// escapes themselves (for example "\\n" to send a JSON line feed); sqlBody("SELECT 1") gives
// {"sql":"SELECT 1"}.
std::string sqlBody(const std::string& sqlJson) {
    return R"({"sql":")" + sqlJson + R"("})";
}

// The answer to statements without result columns, and to text that holds no statement at all.
const std::string kNoResult = R"({"columns":[],"rows":[]})";
// The 400 answer for a body that parses as JSON but is not an object with a string member "sql":
// arrays, strings, null, {} and a non-string "sql" all get it.
const std::string kBadBody =
    R"({"error":{"code":"BAD_REQUEST","message":"the body must be a JSON object with a string member \"sql\""}})";

// SQL failures still answer with status 200, in this shape; like sqlBody, the message must already
// be JSON-escaped, as in the syntax-error cases that pass \\\" around the bad word.
std::string sqlError(const std::string& code, const std::string& messageJson) {
    return R"({"error":{"code":")" + code + R"(","message":")" + messageJson + R"("}})";
}

// The vector is built once, on first use, when INSTANTIATE_TEST_SUITE_P below registers one test
// per case.
const std::vector<QueryCase>& queryCases() {
    // The first case also pins the number formatting: 100.0 comes back as 100, 1e21 as 1e+21,
    // 2.5e-7 as 2.5e-07, and the infinite 1e999 as null.
    static const std::vector<QueryCase> cases = {
        {"ValuesOfEveryKind",
         {
             {sqlBody("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n)"), 200, kNoResult},
             {sqlBody("INSERT INTO t VALUES(42, 1.5, 'plain', x'414243', NULL)"), 200, kNoResult},
             {sqlBody("INSERT INTO t VALUES(-9223372036854775808, 0.1, 'a\\\"b\\\\c', x'00ff41', "
                      "NULL)"),
              200, kNoResult},
             {sqlBody("INSERT INTO t VALUES(9223372036854775807, 1e21, char(9,10,13,1,31,127), "
                      "x'', NULL)"),
              200, kNoResult},
             {sqlBody("INSERT INTO t VALUES(0, 100.0, 'é€', NULL, NULL)"), 200, kNoResult},
             {sqlBody("INSERT INTO t VALUES(7, 1e999, '', NULL, 2.5e-7)"), 200, kNoResult},
             {sqlBody("SELECT * FROM t"), 200,
              R"({"columns":[{"name":"i","type":"INTEGER"},{"name":"r","type":"REAL"},)"
              R"({"name":"s","type":"TEXT"},{"name":"b","type":"BLOB"},{"name":"n","type":""}],)"
              R"("rows":[[42,1.5,"plain","ABC",null],)"
              R"([-9223372036854775808,0.1,"a\"b\\c","\u0000)"
              "\xff"
              R"(A",null],)"
              "[9223372036854775807,1e+21,\"\\t\\n\\r\\u0001\\u001F\x7f\",\"\",null],"
              R"([0,100,"é€",null,null],)"
              R"([7,null,"",null,2.5e-07]]})"},
         }},
        {"DeclaredColumnTypes",
         {
             {sqlBody("CREATE TABLE t(a INT, b VARCHAR(10), c DECIMAL(10,2), d)"), 200, kNoResult},
             {sqlBody("INSERT INTO t VALUES(1, 'x', 2.25, 3)"), 200, kNoResult},
             {sqlBody("SELECT a, b, c, d, a + 1 AS e, 'lit' FROM t"), 200,
              R"j({"columns":[{"name":"a","type":"INT"},{"name":"b","type":"VARCHAR(10)"},)j"
              R"j({"name":"c","type":"DECIMAL(10,2)"},{"name":"d","type":""},)j"
              R"({"name":"e","type":""},{"name":"'lit'","type":""}],)"
              R"("rows":[[1,"x",2.25,3,2,"lit"]]})"},
             {sqlBody("SELECT a FROM t WHERE a > 5"), 200,
              R"({"columns":[{"name":"a","type":"INT"}],"rows":[]})"},
         }},
        {"FailingSqlText",
         {
             {sqlBody("SELECT * FROM missing"), 200,
              sqlError("SQLITE_ERROR", "no such table: missing")},
             {sqlBody("SELEC 1"), 200, sqlError("SQLITE_ERROR", R"(near \"SELEC\": syntax error)")},
             {sqlBody("CREATE TABLE t(a INTEGER PRIMARY KEY, b NOT NULL)"), 200, kNoResult},
             {sqlBody("INSERT INTO t VALUES(1, 1)"), 200, kNoResult},
             {sqlBody("INSERT INTO t VALUES(0, 0)"), 200, kNoResult},
             {sqlBody("INSERT INTO t VALUES(1, 2)"), 200,
              sqlError("SQLITE_CONSTRAINT", "UNIQUE constraint failed: t.a")},
             {sqlBody("INSERT INTO t VALUES(2, NULL)"), 200,
              sqlError("SQLITE_CONSTRAINT", "NOT NULL constraint failed: t.b")},
             // A failure inside the rows of a query drops the rows already produced.
             {sqlBody("SELECT a, abs(-9223372036854775807 - a) FROM t"), 200,
              sqlError("SQLITE_ERROR", "integer overflow")},
         }},
        {"MultiStatementText",
         {
             {sqlBody("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES(1); INSERT INTO t "
                      "VALUES(2);"),
              200, kNoResult},
             // The last statement with result columns answers.
             {sqlBody("SELECT 'first' AS x; SELECT a FROM t ORDER BY a; INSERT INTO t VALUES(3)"),
              200, R"({"columns":[{"name":"a","type":"INTEGER"}],"rows":[[1],[2]]})"},
             {sqlBody("SELECT a FROM t WHERE a = 3; SELECT 5 AS five WHERE 0"), 200,
              R"({"columns":[{"name":"five","type":""}],"rows":[]})"},
             // Statements before the failing one keep their effects, the rest never run.
             {sqlBody("INSERT INTO t VALUES(4); SELECT * FROM nowhere; INSERT INTO t VALUES(5)"),
              200, sqlError("SQLITE_ERROR", "no such table: nowhere")},
             {sqlBody("INSERT INTO t VALUES(6); bogus; INSERT INTO t VALUES(7)"), 200,
              sqlError("SQLITE_ERROR", R"(near \"bogus\": syntax error)")},
             {sqlBody("SELECT group_concat(a) AS all_a FROM t"), 200,
              R"({"columns":[{"name":"all_a","type":""}],"rows":[["1,2,3,4,6"]]})"},
         }},
        {"EmptySqlText",
         {
             {sqlBody(""), 200, kNoResult},
             {sqlBody("   \\n\\t "), 200, kNoResult},
             {sqlBody(";;"), 200, kNoResult},
             {sqlBody("-- only a comment\\n"), 200, kNoResult},
             {sqlBody("SELECT 1 AS one; -- trailing comment"), 200,
              R"({"columns":[{"name":"one","type":""}],"rows":[[1]]})"},
         }},
        {"BadRequestBody",
         {
             {"", 400,
              R"({"error":{"code":"BAD_REQUEST","message":"invalid JSON at offset 0: The document is empty."}})"},
             {R"({"sql": "SELECT 1")", 400,
              R"({"error":{"code":"BAD_REQUEST","message":"invalid JSON at offset 18: Missing a comma or '}' after an object member."}})"},
             {"[\"SELECT 1\"]", 400, kBadBody},
             {"\"SELECT 1\"", 400, kBadBody},
             {"null", 400, kBadBody},
             {"{}", 400, kBadBody},
             {R"({"query":"SELECT 1"})", 400, kBadBody},
             {R"({"sql":1})", 400, kBadBody},
             {R"({"sql":null})", 400, kBadBody},
             // Other members are ignored.
             {R"({"sql":"SELECT 2 AS two","extra":[1]})", 200,
              R"({"columns":[{"name":"two","type":""}],"rows":[[2]]})"},
         }},
        {"StatePersistsAcrossRequests",
         {
             {sqlBody("CREATE TABLE t(a INTEGER)"), 200, kNoResult},
             {sqlBody("INSERT INTO t VALUES(10)"), 200, kNoResult},
             {sqlBody("INSERT INTO t VALUES(10)"), 200, kNoResult},
             {sqlBody("SELECT * FROM t"), 200,
              R"({"columns":[{"name":"a","type":"INTEGER"}],"rows":[[10],[10]]})"},
             // The same text again after the table changed shape.
             {sqlBody("DROP TABLE t; CREATE TABLE t(x TEXT, y REAL); INSERT INTO t VALUES('p', 2)"),
              200, kNoResult},
             {sqlBody("SELECT * FROM t"), 200,
              R"({"columns":[{"name":"x","type":"TEXT"},{"name":"y","type":"REAL"}],)"
              R"("rows":[["p",2]]})"},
             {sqlBody("DROP TABLE t"), 200, kNoResult},
             {sqlBody("SELECT * FROM t"), 200, sqlError("SQLITE_ERROR", "no such table: t")},
             {sqlBody("BEGIN; CREATE TABLE u(a); INSERT INTO u VALUES(1)"), 200, kNoResult},
             {sqlBody("ROLLBACK"), 200, kNoResult},
             {sqlBody("SELECT count(*) AS n FROM sqlite_master"), 200,
              R"({"columns":[{"name":"n","type":""}],"rows":[[0]]})"},
         }},
    };
    return cases;
}

// Parameterized on QueryCase; each instance runs the exchanges of one case.
class RefServerQuery : public ::testing::TestWithParam<QueryCase> {};

// A fresh RefServer per case, so no case sees another's tables; the exchanges are posted in order
// over one client, and `step` (counted from 1) names the failing exchange.
TEST_P(RefServerQuery, Answers) {
    RefServer server;
    httplib::Client client("127.0.0.1", server.port());
    int step = 0;
    for (const Exchange& x : GetParam().exchanges) {
        ++step;
        const auto res = client.Post("/query", x.body, "application/json");
        // An empty result means no HTTP answer at all; ASSERT ends the case here, since `res`
        // cannot be dereferenced and the later steps depend on this one.
        ASSERT_TRUE(res) << "step " << step << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, x.status) << "step " << step << ": " << x.body;
        EXPECT_EQ(res->body, x.answer) << "step " << step << ": " << x.body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << "step " << step;
    }
}

// The generated name is the case's `name`, so each name must be unique and made of letters and
// digits only, as all of them are.
INSTANTIATE_TEST_SUITE_P(Cases, RefServerQuery, ::testing::ValuesIn(queryCases()),
                         [](const auto& p) { return p.param.name; });

// GET /health answers 200 with the plain body "ok".
TEST(RefServer, Health) {
    RefServer server;
    httplib::Client client("127.0.0.1", server.port());
    const auto res = client.Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "ok");
}

// The first server lives in an inner block, so its process has ended before the second one opens
// the same file; the second still sees the table and its rows.
TEST(RefServer, DatabaseFileKeepsDataAcrossRestart) {
    TempDir dir;
    const std::string db = dir.path() + "/ref.db";
    {
        RefServer server({"--db", db});
        httplib::Client client("127.0.0.1", server.port());
        for (const char* sql : {"CREATE TABLE kept(a INTEGER, b TEXT)",
                                "INSERT INTO kept VALUES(1, 'one'), (2, 'two')"}) {
            const auto res = client.Post("/query", sqlBody(sql), "application/json");
            ASSERT_TRUE(res);
            EXPECT_EQ(res->body, kNoResult) << sql;
        }
    }
    RefServer server({"--db", db});
    httplib::Client client("127.0.0.1", server.port());
    const auto res =
        client.Post("/query", sqlBody("SELECT * FROM kept ORDER BY a"), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"columns":[{"name":"a","type":"INTEGER"},{"name":"b","type":"TEXT"}],)"
                         R"("rows":[[1,"one"],[2,"two"]]})");
}

// --help and -h exit 0 with the usage on stdout and nothing on stderr; every bad argument exits 2
// with its message and the usage on stderr.
TEST(RefServer, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string errContains;
    } cases[] = {
        {{"--help"}, 0, ""},
        {{"-h"}, 0, ""},
        {{"--bogus"}, 2, "unknown argument: --bogus"},
        {{"--port"}, 2, "missing value for --port"},
        {{"--port", "x"}, 2, "invalid port: x"},
        {{"--port=70000"}, 2, "invalid port: 70000"},
        {{"--port", "-1"}, 2, "invalid port: -1"},
        {{"--db"}, 2, "missing value for --db"},
        {{"--db="}, 2, "empty database file name"},
        {{"extra"}, 2, "unknown argument: extra"},
    };
    for (const auto& c : cases) {
        const RunResult r = runProgram(SLT_REFSERVER, c.args);
        // The first argument alone is enough to tell the cases apart in failure messages.
        const std::string what = c.args.front();
        EXPECT_EQ(r.status, c.status) << what;
        if (c.status == 0) {
            EXPECT_NE(r.out.find("usage:"), std::string::npos) << what;
            EXPECT_EQ(r.err, "") << what;
        } else {
            EXPECT_NE(r.err.find(c.errContains), std::string::npos) << what << ": " << r.err;
            EXPECT_NE(r.err.find("usage:"), std::string::npos) << what;
        }
    }
}

// Starts the server by hand (RefServer reaps the process itself) and returns its pid and
// port, or a pid of -1.
std::pair<pid_t, int> startServer() {
    // O_CLOEXEC keeps the pipe's own ends out of the exec'd program; dup2 clears that flag on the
    // copy at descriptor 1, so only the server's stdout stays attached.
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return {-1, 0};
    const pid_t pid = ::fork();
    if (pid < 0) return {-1, 0};
    // In the child, stdout goes into the pipe; _exit(127) is reached only if execl fails.
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::execl(SLT_REFSERVER, SLT_REFSERVER, "--port", "0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(outPipe[1]);
    // The parent has closed its write end, so read returns 0 once the child exits without writing
    // a full line.
    std::string line;
    char c = 0;
    pollfd pfd{outPipe[0], POLLIN, 0};
    // One byte at a time up to the first line feed; each byte waits at most 10 s, and a timeout,
    // EOF or read error ends the line early.
    while (::poll(&pfd, 1, 10000) > 0 && ::read(outPipe[0], &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    ::close(outPipe[0]);
    const std::string prefix = "listening on 127.0.0.1:";
    if (!line.starts_with(prefix)) return {pid, 0};
    return {pid, std::stoi(line.substr(prefix.size()))};
}

// Waits for `pid` to end; kills it if it is still there after a generous while.
int waitExit(pid_t pid) {
    // Polls with WNOHANG every 10 ms, 1000 times (about 10 s); returns the exit status, -1 if a
    // signal ended the process, or -2 if it had to be killed.
    int st = 0;
    for (int i = 0; i < 1000; ++i) {
        if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    return -2;
}

// The parameter is the signal sent to the server.
class RefServerStop : public ::testing::TestWithParam<int> {};

// Kills and reaps a started server that a failed assertion left behind.
struct ChildGuard {
    // Set to -1 once the test reaps the process itself, so the destructor neither kills nor waits
    // a second time.
    pid_t pid;
    ~ChildGuard() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// The server, holding an idle keep-alive connection, must exit with status 0 on the signal.
TEST_P(RefServerStop, ExitsZero) {
    const auto [pid, port] = startServer();
    ASSERT_GT(pid, 0);
    // The guard is made before the port check, so a server that never printed its port is still
    // killed.
    ChildGuard guard{pid};
    ASSERT_GT(port, 0);
    {
        // An idle keep-alive connection must not hold the shutdown up.
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        const auto res = client.Post("/query", sqlBody("SELECT 1 AS one"), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, R"({"columns":[{"name":"one","type":""}],"rows":[[1]]})");
        ::kill(pid, GetParam());
        // Cleared before waitExit, which reaps the pid itself (killing it after about 10 s), so
        // the guard must not touch that pid afterwards.
        guard.pid = -1;
        EXPECT_EQ(waitExit(pid), 0);
    }
}

// The CPU time that process `pid` has used so far, in seconds.
double cpuSeconds(pid_t pid) {
    // The command name may hold spaces or ')', so the fields are taken after the last ')'; the +2
    // skips ") ".
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // Fields after the command name in parentheses: state is the first, utime the 12th.
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    // Field 13 is stime, so user and system ticks are added: 25 + 5 ticks at 100 ticks per second
    // give 0.3 s.
    for (int i = 1; i <= 13 && in >> field; ++i) {
        if (i >= 12) ticks += std::stoll(field);
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A signal during a long query must interrupt it and end the server within 2 s, and both the
// request that runs the query and the one queued behind it must get an answer.
TEST_P(RefServerStop, InterruptsALongQuery) {
    const auto [pid, port] = startServer();
    ASSERT_GT(pid, 0);
    ChildGuard guard{pid};
    ASSERT_GT(port, 0);
    // Counting to 10^12 takes SQLite hours.
    const std::string longQuery = sqlBody(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000000) "
        "SELECT count(*) FROM c");
    // The 60 s read timeout lasts longer than the whole test, so a missing answer shows up as "no
    // answer: ..." and not as a hang; otherwise the outcome is the status, a space and the body.
    auto post = [&](std::string& outcome) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60, 0);
        const auto res = client.Post("/query", longQuery, "application/json");
        outcome = res ? std::to_string(res->status) + " " + res->body
                      : "no answer: " + httplib::to_string(res.error());
    };
    // One request runs the query; once it has, a second one waits for the database.
    std::string running, waiting;
    std::thread first([&] { post(running); });
    // The server's CPU time reaching 0.3 s shows that the query is running; the wait is capped at
    // 2000 × 10 ms = 20 s.
    for (int i = 0; i < 2000 && cpuSeconds(pid) < 0.3; ++i)
        ::usleep(10000);
    // The second request goes out only once the first is busy; the half-second sleep that follows
    // lets it reach the server and wait there.
    std::thread second([&] { post(waiting); });
    ::usleep(500000);

    ::kill(pid, GetParam());
    // Measures only the time from the signal to the exit.
    const auto start = std::chrono::steady_clock::now();
    const int status = waitExit(pid);
    const auto took = std::chrono::steady_clock::now() - start;
    // waitExit has reaped the process (or killed it), so the guard must not touch it.
    guard.pid = -1;
    // Joined after the server ended: by then each request has either an answer or a transport
    // error.
    first.join();
    second.join();
    EXPECT_EQ(status, 0);
    // Under 2 s shows that shutdown does not wait for the query to finish counting.
    EXPECT_LT(took, std::chrono::seconds(2));
    const std::string interrupted =
        R"(200 {"error":{"code":"SQLITE_INTERRUPT","message":"interrupted"}})";
    // Both requests get the same interrupt error, with status 200 like every other SQL failure.
    EXPECT_EQ(running, interrupted);
    EXPECT_EQ(waiting, interrupted);
}

// Each test runs once with SIGTERM and once with SIGINT, named Term and Int.
INSTANTIATE_TEST_SUITE_P(Signals, RefServerStop, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& p) { return p.param == SIGTERM ? "Term" : "Int"; });

}  // namespace
}  // namespace slt::testing
