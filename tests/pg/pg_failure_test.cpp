// Failures of a call against a real PostgreSQL server, kept apart from errors of the text:
// the server ending the session, a statement timeout of the script's own, a stopped server,
// a server shut down mid-run, host-name lookups that do not finish. SLT_PG_HOST and
// SLT_PG_PORT name the shared server; the tests that stop or shut down a server start their
// own cluster.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/pg/pg_backend.h"
#include "pg/pg_cluster.h"
#include "pg/pg_fixture.h"
#include "support/support.h"

namespace slt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An opened and pinged back-end, or null after a test failure.
std::unique_ptr<PgBackend> connect(const std::string& host, int port, PgDeadlines deadlines = {},
                                   PgHostLookup lookup = {}) {
    return testing::connectPinged(pgConnectParams(host, port, "ordwyn"), deadlines,
                                  std::move(lookup));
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
        if (!server) GTEST_SKIP() << testing::kPgServerHelp;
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

// Stops a process until resume() or destruction, and at the latest after `limit`, so that a
// test of code that hangs on the stopped process still ends.
class StoppedProcess {
  public:
    StoppedProcess(pid_t pid, std::chrono::seconds limit) : pid_(pid) {
        ::kill(pid_, SIGSTOP);
        watchdog_ = std::thread([this, limit] {
            std::unique_lock lock(mu_);
            cv_.wait_for(lock, limit, [this] { return resumed_; });
            ::kill(pid_, SIGCONT);
        });
    }
    ~StoppedProcess() {
        resume();
        watchdog_.join();
    }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

    void resume() {
        {
            const std::lock_guard lock(mu_);
            resumed_ = true;
        }
        cv_.notify_all();
        ::kill(pid_, SIGCONT);
    }

  private:
    pid_t pid_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool resumed_ = false;
    std::thread watchdog_;
};

TEST(PgStoppedServer, CallsEndAtTheirDeadline) {
    testing::PrivateCluster cluster;
    ASSERT_TRUE(cluster.started()) << cluster.log();
    auto db = connect("127.0.0.1", cluster.port(), PgDeadlines{.call = 1s});
    ASSERT_TRUE(db);
    const pid_t postmaster = cluster.postmasterPid();
    ASSERT_GT(postmaster, 0);
    {
        // The session's own server process runs on; the postmaster, which takes cancel
        // requests and new connections, does not answer.
        StoppedProcess stopped(postmaster, 30s);
        struct Case {
            std::string sql, error;
        } cases[] = {
            // The deadline passes; the cancel request waits for the postmaster in the
            // background.
            {"SELECT pg_sleep(30)", "canceling statement: deadline of 1s exceeded"},
            // No new connection can be made.
            {"SELECT 1", "connecting to server: deadline of 1s exceeded"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.sql);
            const auto started = Clock::now();
            const auto r = db->execQuery(c.sql);
            EXPECT_LT(Clock::now() - started, 5s);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().text(), c.error);
        }
        stopped.resume();
    }
    // Once the server runs again, so do the calls.
    EXPECT_EQ(intOf(*db, "SELECT 42::int8"), 42);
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

// A lookup that answers from a table, and takes its time for the name "slow.test".
Result<std::vector<std::string>> slowOrFixedLookup(const std::string& host) {
    if (host == "slow.test") {
        std::this_thread::sleep_for(3s);
        return std::unexpected(Error("Temporary failure in name resolution"));
    }
    if (host == "db.test") return std::vector<std::string>{"127.0.0.2", "127.0.0.1"};
    if (host == "refused.test") return std::vector<std::string>{"127.0.0.2"};
    return std::unexpected(Error("Name or service not known"));
}

TEST_F(PgSharedServer, HostLookupEndsAtTheDeadline) {
    auto slow = PgBackend::open(pgConnectParams("slow.test", port_, "ordwyn"),
                                PgDeadlines{.ping = 300ms, .call = 1s}, slowOrFixedLookup);
    ASSERT_TRUE(slow.has_value());
    auto started = Clock::now();
    const auto ping = (*slow)->ping();
    EXPECT_LT(Clock::now() - started, 2s);
    ASSERT_FALSE(ping.has_value());
    EXPECT_EQ(ping.error().text(),
              "could not translate host name \"slow.test\" to address: deadline of 300ms exceeded");

    started = Clock::now();
    const auto call = (*slow)->execQuery("SELECT 1");
    EXPECT_LT(Clock::now() - started, 2500ms);
    ASSERT_FALSE(call.has_value());
    EXPECT_EQ(call.error().text(),
              "could not translate host name \"slow.test\" to address: deadline of 1s exceeded");
}

TEST_F(PgSharedServer, LookedUpAddressesAreTriedInTurn) {
    if (host_ != "127.0.0.1") GTEST_SKIP() << "the server must listen on 127.0.0.1 only";
    // 127.0.0.2 refuses: the next address of the name is tried.
    auto db = connect("db.test", port_, {}, slowOrFixedLookup);
    ASSERT_TRUE(db);
    EXPECT_GT(backendPid(*db), 0);

    // Failures name the host as well as its address.
    auto refused =
        PgBackend::open(pgConnectParams("refused.test", port_, "ordwyn"), {}, slowOrFixedLookup);
    ASSERT_TRUE(refused.has_value());
    const auto r = (*refused)->execQuery("SELECT 1");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("connection to server at \"refused.test\" (127.0.0.2), port " +
                                    std::to_string(port_) + " failed: Connection refused"),
              std::string::npos)
        << r.error().text();
    const auto unknown =
        PgBackend::open(pgConnectParams("unknown.test", port_, "ordwyn"), {}, slowOrFixedLookup);
    ASSERT_TRUE(unknown.has_value());
    const auto u = (*unknown)->execQuery("SELECT 1");
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(
        u.error().text(),
        "could not translate host name \"unknown.test\" to address: Name or service not known");
}

}  // namespace
}  // namespace slt
