// Calls over HTTP through the built program: -timeout, the status of an answer that cannot be
// decoded, and records that name a connection.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/support.h"

namespace slt::testing {
namespace {

using namespace std::chrono_literals;

// A server that takes 3 s over texts holding "slow" and answers every text with one row.
TEST(HttpCalls, TimeoutFailsTheRecordAndTheRunGoesOn) {
    FakeServer server([](const httplib::Request& req, httplib::Response& res) {
        if (req.body.find("slow") != std::string::npos) std::this_thread::sleep_for(3s);
        res.set_content(R"({"rows":[[1]]})", "application/json");
    });
    TempDir dir;
    dir.write("s.test",
              "statement ok\nSELECT 'slow'\n\n"
              "query I\nSELECT 'fast'\n----\n1\n\n"
              "statement ok\nSELECT 'fast'\n");
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = runRunner({"-url", server.url(), "-file", "s.test", "-timeout", "1s",
                                   "-progress=false", "-color=false"},
                                  dir.path());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir.path() + "/sqllogictest-failures.log"),
              "FAIL s.test:1: http error: Post \"" + server.url() +
                  "/query\": Timeout was reached\n     SQL: SELECT 'slow'\n");
    EXPECT_NE(r.out.find("passed:  2/3"), std::string::npos) << r.out;
    // The stalled record ends at its limit, not when the server answers.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 2500ms);
}

// The base address given with the path of the query endpoint by mistake: the answer is the
// reference server's 404, which the failure names.
TEST(HttpCalls, UndecodableAnswerNamesItsStatus) {
    RefServer server;
    TempDir dir;
    dir.write("s.test", "statement ok\nSELECT 1\n");
    const RunResult r = runRunner(
        {"-url", server.url() + "/query", "-file", "s.test", "-progress=false"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir.path() + "/sqllogictest-failures.log"),
              "FAIL s.test:1: http error: decode response: unexpected end of input (status 404)\n"
              "     SQL: SELECT 1\n");
}

// A failed status whose answer decodes but carries no error fails the record, whatever the
// record expects; one with an error is judged as a failed SQL text.
TEST(HttpCalls, FailedStatusWithoutAnErrorFailsTheRecord) {
    FakeServer server([](const httplib::Request& req, httplib::Response& res) {
        const bool sqlError = req.body.find("bad") != std::string::npos;
        res.status = req.body.find("auth") != std::string::npos ? 401 : 500;
        res.set_content(sqlError ? R"({"error":{"code":"42000","message":"bad"}})" : "{}",
                        "application/json");
    });
    TempDir dir;
    dir.write("s.test",
              "statement ok\nSELECT 'auth'\n\n"
              "query I nosort\nSELECT 1\n----\n\n"
              "statement error\nSELECT 'bad'\n\n"
              "statement error\nSELECT 2\n");
    const RunResult r = runRunner(
        {"-url", server.url(), "-file", "s.test", "-progress=false", "-color=false"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir.path() + "/sqllogictest-failures.log"),
              "FAIL s.test:1: http error: status 401 without an error in the answer\n"
              "     SQL: SELECT 'auth'\n"
              "FAIL s.test:4: http error: status 500 without an error in the answer\n"
              "     SQL: SELECT 1\n"
              "FAIL s.test:11: http error: status 500 without an error in the answer\n"
              "     SQL: SELECT 2\n");
    EXPECT_NE(r.out.find("passed:  1/4"), std::string::npos) << r.out;
}

// Over HTTP there are no sessions: every name reaches the same server, and the records run
// and are judged as any other.
TEST(HttpCalls, RecordsWithConnectionLinesRunOnTheSameServer) {
    RefServer server;
    TempDir dir;
    dir.write("s.test",
              "statement ok\nCREATE TABLE t(a INTEGER)\n\n"
              "connection a\nstatement ok\nINSERT INTO t VALUES(1)\n\n"
              "skipif mysql\nconnection b\nquery I\nSELECT count(*) FROM t\n----\n1\n\n"
              "connection b\nonlyif ordwyn\nconnection a\nstatement ok\nINSERT INTO t VALUES(2)\n\n"
              "query I rowsort\nSELECT a FROM t\n----\n1\n2\n\n"
              "skipif ordwyn\nconnection c\nstatement ok\nSELECT nothing FROM nowhere\n");
    const RunResult r = runRunner(
        {"-url", server.url(), "-file", "s.test", "-v", "-progress=false", "-color=false"},
        dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir.path() + "/sqllogictest-failures.log"),
              "  ok   s.test:1\n  ok   s.test:5\n  ok   s.test:10\n  ok   s.test:18\n"
              "  ok   s.test:21\n");
    EXPECT_NE(r.out.find("passed:  5/5 (100.0%)\nfailed:  0\nskipped: 1\n"), std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace slt::testing
