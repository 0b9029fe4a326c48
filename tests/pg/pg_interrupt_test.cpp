// Runs over PostgreSQL interrupted while the server sleeps in pg_sleep: the call is abandoned
// and cancelled at once, the run ends as a finished one with the signal's status, and the
// scratch databases are dropped; a second signal during the drops names those left.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backend/pg/pg_backend.h"
#include "pg/pg_fixture.h"
#include "support/spawn.h"
#include "support/support.h"

namespace slt::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PgSignalTest : public PgRunTest {
  protected:
    // The first column of every row of `sql` in database "ordwyn", as text.
    std::vector<std::string> column(const std::string& sql) {
        auto db = PgBackend::open(pgConnectParams(host_, std::atoll(port_.c_str()), "ordwyn"));
        std::vector<std::string> out;
        if (!db) return out;
        auto r = (*db)->execQuery(sql);
        if (!r || r->Error) return out;
        for (const Row& row : r->Rows) {
            if (const auto* t = std::get_if<std::string>(&row.at(0).v)) out.push_back(*t);
            if (const auto* i = std::get_if<std::int64_t>(&row.at(0).v))
                out.push_back(std::to_string(*i));
        }
        return out;
    }

    // The sessions of the databases of `db` (its scratch ones) sleeping in the scripts' call.
    std::vector<std::string> sleeping(const std::string& db) {
        return column(
            "SELECT datname::text FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(30)%' "
            "AND state = 'active' AND datname LIKE '" +
            db + "%'");
    }

    // The runner started on two scratch databases of `db`, once both sleep in a script.
    pid_t startSleeping(const std::string& db, const TempDir& d) {
        for (const char* name : {"t/a.test", "t/b.test", "t/c.test"}) {
            d.write(name,
                    "statement ok\nCREATE TABLE t (a INTEGER)\n\nstatement ok\nINSERT INTO t "
                    "VALUES(1)\n\nstatement ok\nSELECT pg_sleep(30)\n");
        }
        std::vector<std::string> args = pgArgs(db);
        args.insert(args.end(), {"-j", "2", "-dir", "t", "-junit", "r.xml", "-progress=false"});
        const pid_t pid = spawnProgram(SLT_BINARY, args,
                                       {.cwd = d.path(),
                                        .in = {},
                                        .out = {-1, d.path() + "/out.txt"},
                                        .err = {-1, d.path() + "/err.txt"}});
        for (int i = 0; i < 400 && sleeping(db).size() < 2; ++i)
            std::this_thread::sleep_for(25ms);
        EXPECT_EQ(sleeping(db).size(), 2u);
        return pid;
    }
};

// The status of `pid` once it ended (128 + signal when a signal ended it) and how long that
// took; it is killed after 20 s.
std::pair<int, Clock::duration> waitEnd(pid_t pid) {
    const auto from = Clock::now();
    int st = 0;
    while (::waitpid(pid, &st, WNOHANG) == 0 && Clock::now() - from < 20s)
        std::this_thread::sleep_for(5ms);
    const auto took = Clock::now() - from;
    if (took >= 20s) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
    }
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), took};
}

class PgInterruptTest : public PgSignalTest, public ::testing::WithParamInterface<int> {};

TEST_P(PgInterruptTest, SleepingCallIsCancelledAndScratchDatabasesDropped) {
    const int signo = GetParam();
    const std::string db = freshDatabase();
    TempDir d;
    const pid_t pid = startSleeping(db, d);

    ::kill(pid, signo);
    const auto [status, took] = waitEnd(pid);
    EXPECT_EQ(status, 128 + signo);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(readFile(d.path() + "/err.txt"), "");

    const std::string out = readFile(d.path() + "/out.txt");
    EXPECT_EQ(readSummary(out).passed, 4) << out;  // the statements before the sleeps
    EXPECT_NE(readFile(d.path() + "/r.xml").find("<error message=\"interrupted\"/>"),
              std::string::npos);
    // The sleeps were cancelled on the server and the scratch databases are gone.
    for (int i = 0; i < 100 && !sleeping(db).empty(); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sleeping(db), std::vector<std::string>{});
    EXPECT_EQ(column("SELECT datname::text FROM pg_database WHERE datname LIKE '" + db + "\\_%'"),
              std::vector<std::string>{});
}

// A second signal while the scratch databases are dropped ends the run at once, with the first
// signal's status, after naming on standard error the scratch databases left behind. (A
// session of the test's own holds the first one, whose drop then waits for it.)
TEST_F(PgSignalTest, SecondSignalDuringTheDropsNamesTheDatabasesLeft) {
    const std::string db = freshDatabase();
    TempDir d;
    const pid_t pid = startSleeping(db, d);
    const std::string first = db + "_1_" + std::to_string(pid);
    const std::string second = db + "_2_" + std::to_string(pid);
    databases_.insert(databases_.end(), {first, second});
    auto hold = connectPinged(pgConnectParams(host_, std::atoll(port_.c_str()), first));
    ASSERT_TRUE(hold);

    ::kill(pid, SIGTERM);
    const std::string dropping =
        "SELECT count(*)::text FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
        "'DROP DATABASE IF EXISTS \"" +
        first + "\"%'";
    for (int i = 0; i < 200 && column(dropping) != std::vector<std::string>{"1"}; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(column(dropping), std::vector<std::string>{"1"});
    ::kill(pid, SIGINT);
    const auto [status, took] = waitEnd(pid);
    EXPECT_EQ(status, 143);
    EXPECT_LT(took, 1s);
    EXPECT_EQ(readFile(d.path() + "/err.txt"),
              "scratch databases not dropped: \"" + first + "\" \"" + second + "\"\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, PgInterruptTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& p) {
                             return p.param == SIGINT ? "Int" : p.param == SIGTERM ? "Term" : "Hup";
                         });

}  // namespace
}  // namespace slt::testing
