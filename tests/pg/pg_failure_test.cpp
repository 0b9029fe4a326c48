// Failures of a call against a real PostgreSQL server, kept apart from errors of the text:
// the server ending the session, a statement timeout of the script's own, a server shut down
// mid-run. SLT_PG_HOST and SLT_PG_PORT name the shared server; the test that shuts down a
// server starts its own cluster.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "backend/pg_backend.h"
#include "pg/pg_cluster.h"
#include "support/support.h"

namespace slt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An opened and pinged back-end, or null after a test failure.
std::unique_ptr<PgBackend> connect(const std::string& host, int port, PgDeadlines deadlines = {}) {
    auto db = PgBackend::open(pgConnectionString(host, port, "ordwyn"), deadlines);
    if (!db) {
        ADD_FAILURE() << "open: " << db.error().text();
        return nullptr;
    }
    if (auto ok = (*db)->ping(); !ok) {
        ADD_FAILURE() << "ping: " << ok.error().text();
        return nullptr;
    }
    return std::move(*db);
}

// The single int8 value of `sql`, or -1.
std::int64_t intOf(PgBackend& db, const std::string& sql) {
    auto r = db.execQuery(sql);
    if (!r || r->Error || r->Rows.size() != 1 || r->Rows[0].size() != 1 ||
        r->Rows[0][0].kind() != Value::Kind::Int) {
        ADD_FAILURE() << sql << ": "
                      << (r ? (r->Error ? r->Error->Message : "not one int") : r.error().text());
        return -1;
    }
    return std::get<std::int64_t>(r->Rows[0][0].v);
}

std::int64_t backendPid(PgBackend& db) {
    return intOf(db, "SELECT pg_backend_pid()::int8");
}

class PgSharedServer : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto server = testing::pgServerFromEnv();
        if (!server) FAIL() << testing::kPgServerHelp;
        host_ = server->host;
        port_ = std::atoi(server->port.c_str());
    }
    std::string host_;
    int port_ = 0;
};

TEST_F(PgSharedServer, SessionEndedByTheServerIsAnErrorValue) {
    const std::string texts[] = {
        "SELECT pg_terminate_backend(pg_backend_pid())",
        "DO $$BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); END$$",
    };
    auto db = connect(host_, port_);
    ASSERT_TRUE(db);
    for (const auto& sql : texts) {
        SCOPED_TRACE(sql);
        const std::int64_t pid = backendPid(*db);
        const auto r = db->execQuery(sql);
        ASSERT_FALSE(r.has_value()) << (r->Error ? r->Error->Message : "no error");
        EXPECT_NE(r.error().text().find("(SQLSTATE 57P01)"), std::string::npos) << r.error().text();
        // The next call works, on a new connection.
        const std::int64_t next = backendPid(*db);
        EXPECT_GT(next, 0);
        EXPECT_NE(next, pid);
    }
}

TEST_F(PgSharedServer, StatementTimeoutOfTheScriptStaysAnSqlError) {
    struct Case {
        std::string sql, code;
    } cases[] = {
        {"SELECT pg_sleep(5)", "QUERY_ERROR"},
        {"DO $$BEGIN PERFORM pg_sleep(5); END$$", "EXEC_ERROR"},
    };
    auto db = connect(host_, port_);
    ASSERT_TRUE(db);
    const std::int64_t pid = backendPid(*db);
    ASSERT_TRUE(db->execQuery("SET statement_timeout = '100ms'").has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const auto r = db->execQuery(c.sql);
        ASSERT_TRUE(r.has_value()) << r.error().text();
        ASSERT_TRUE(r->Error.has_value());
        EXPECT_EQ(r->Error->Code, c.code);
        EXPECT_EQ(r->Error->Message,
                  "ERROR: canceling statement due to statement timeout (SQLSTATE 57014)");
    }
    // The session went on.
    EXPECT_EQ(backendPid(*db), pid);
}

// The count in the summary line that starts with `key` ("passed:  ", "failed:  "); -1 when
// there is none.
long long summaryCount(const std::string& out, const std::string& key) {
    const auto at = out.find("\n" + key + "\x1b[");
    if (at == std::string::npos) return -1;
    return std::stoll(out.substr(out.find('m', at) + 1));
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST(PgServerShutDown, ServerShutDownMidRunFailsEveryRecord) {
    testing::PrivateCluster cluster;
    ASSERT_TRUE(cluster.started()) << cluster.log();
    testing::TempDir dir;
    dir.write("s.test",
              "statement ok\nCREATE TABLE t (a INTEGER)\n\n"
              "statement ok\nSELECT pg_sleep(30)\n\n"
              "statement error\nINSERT INTO t VALUES (1)\n\n"
              "statement error\nSELECT 1/0\n");
    const std::vector<std::string> args = {
        "-pg",   "-pg-host", "127.0.0.1", "-pg-port", std::to_string(cluster.port()),
        "-file", "s.test"};
    testing::RunResult run;
    std::thread runner([&] { run = testing::runRunner(args, dir.path()); });
    // Shut the server down (fast: sessions are ended) while the sleep runs.
    auto observer = connect("127.0.0.1", cluster.port());
    bool sleeping = false;
    for (int i = 0; observer && !sleeping && i < 200; ++i) {
        sleeping = intOf(*observer,
                         "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
                         "query LIKE 'SELECT pg_sleep%'") == 1;
        if (!sleeping) std::this_thread::sleep_for(50ms);
    }
    if (sleeping) ::kill(cluster.postmasterPid(), SIGINT);
    runner.join();
    ASSERT_TRUE(sleeping);

    const std::string log = testing::readFile(dir.path() + "/sqllogictest-failures.log");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(summaryCount(run.out, "passed:  "), 1) << run.out;
    // With the server gone, records that expect an error fail too.
    EXPECT_EQ(summaryCount(run.out, "failed:  "), 3) << log;
    EXPECT_EQ(occurrences(log, ": http error: "), 3u) << log;
    EXPECT_NE(log.find("(SQLSTATE 57P01)"), std::string::npos) << log;
}

}  // namespace
}  // namespace slt
