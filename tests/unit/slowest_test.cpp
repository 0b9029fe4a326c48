// The slowest records of a run: which are kept, their order and their text.

#include "report/slowest.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "report/reporter.h"

namespace slt {
namespace {

using namespace std::chrono_literals;

// One judged record as fed to the sink: its place, its SQL and how long it took.
struct Judged {
    std::string file;
    std::int64_t line;
    std::string sql;
    std::chrono::nanoseconds took;
};

// What the sink keeps of `records`, judged in this order, with room for `limit`.
std::vector<SlowRecord> keep(const std::vector<Judged>& records, std::size_t limit) {
    // The sink gets -1 in place of the descriptor given in the last test, and its result is read
    // from slowest() instead of from a write.
    SlowestSink sink(-1, limit);
    Reporter reporter({&sink}, false);
    const std::vector<std::string> runList = {"a.test"};
    reporter.runStarted(runList);
    const ScriptRef a{runList[0], 0, nullptr};
    for (const Judged& j : records) {
        Record r;
        r.file = j.file;
        r.line = j.line;
        r.sql = j.sql;
        // Even lines pass and odd lines fail, so the cases below show that both verdicts are
        // ranked by time alike.
        reporter.recordJudged(a, r, j.line % 2 == 0 ? Verdict::pass() : Verdict::fail({}, "x"),
                              j.took);
    }
    return sink.slowest();
}

std::vector<std::int64_t> linesOf(const std::vector<SlowRecord>& kept) {
    std::vector<std::int64_t> lines;
    for (const SlowRecord& r : kept)
        lines.push_back(r.line);
    return lines;
}

TEST(Slowest, KeepsTheSlowestAndTiesInRunOrder) {
    const std::vector<Judged> records = {
        {"a.test", 1, "S", 5ms}, {"a.test", 2, "S", 9ms}, {"a.test", 3, "S", 5ms},
        {"a.test", 4, "S", 1ms}, {"a.test", 5, "S", 9ms}, {"a.test", 6, "S", 5ms},
        {"a.test", 7, "S", 7ms},
    };
    struct Case {
        std::size_t limit;
        std::vector<std::int64_t> lines;
    } cases[] = {
        {0, {}},
        {1, {2}},
        {2, {2, 5}},
        {3, {2, 5, 7}},
        {4, {2, 5, 7, 1}},
        {5, {2, 5, 7, 1, 3}},
        {7, {2, 5, 7, 1, 3, 6, 4}},
        {100, {2, 5, 7, 1, 3, 6, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linesOf(keep(records, c.limit)), c.lines) << c.limit;
}

TEST(Slowest, Text) {
    const std::string longSql = "SELECT " + std::string(200, 'x');
    // Times print as 1.235s, 1m2.5s, 999ms and 0s, in a column padded to the widest time, then a
    // column padded to the widest file:line.
    const std::vector<SlowRecord> records = {
        {1'234'500'000ns, 0, "testdata/sqllogictest/select1.test", 12, "SELECT 1"},
        {62'500'000'000ns, 1, "t/b.test", 9999, "SELECT\t2"},
        {999'400'000ns, 2, "/abs/c.test", 3, "INSERT INTO t VALUES(1)"},
        {400'000ns, 3, "d.test", 1, ""},
    };
    EXPECT_EQ(slowestText(records),
              "--- Slowest records ---\n"
              "1.235s  testdata/sqllogictest/select1.test:12  SELECT 1\n"
              "1m2.5s  t/b.test:9999                          SELECT\t2\n"
              "999ms   /abs/c.test:3                          INSERT INTO t VALUES(1)\n"
              "0s      d.test:1                               \n");
    EXPECT_EQ(slowestText({}), "--- Slowest records ---\n");

    // The SQL as the failure log flattens it.
    const auto kept =
        keep({{"a.test", 1, "  SELECT 1\n  FROM t  \n", 1ms}, {"a.test", 2, longSql, 2ms}}, 2);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].sql, longSql.substr(0, 117) + "...");
    EXPECT_EQ(kept[1].sql, "SELECT 1   FROM t");
}

TEST(Slowest, WrittenAtTheEndInOneWrite) {
    int fds[2];
    // A seqpacket socket keeps each write as one message, so a single recv getting the whole text
    // shows it went out in one write, and only at runEnded.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    SlowestSink sink(fds[1], 3);
    Reporter reporter({&sink}, false);
    const std::vector<std::string> runList = {"a.test"};
    reporter.runStarted(runList);
    Record r;
    r.file = "a.test";
    r.line = 4;
    r.sql = "SELECT 1";
    reporter.recordJudged(ScriptRef{runList[0], 0, nullptr}, r, Verdict::pass(), 3ms);
    char buf[256];
    EXPECT_LT(::recv(fds[0], buf, sizeof buf, MSG_DONTWAIT), 0);  // nothing before the end
    EXPECT_TRUE(reporter.runEnded());
    const ssize_t n = ::recv(fds[0], buf, sizeof buf, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
              "--- Slowest records ---\n3ms  a.test:4  SELECT 1\n");
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace slt
