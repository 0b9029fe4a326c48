// The parts of connecting that need no server: host names looked up in advance within a
// deadline, waits that an interrupt descriptor ends, tasks that can be let go.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/pg/pg_resolve.h"
#include "backend/pg/pg_task.h"
#include "backend/pg/pg_wait.h"

namespace slt {
namespace {

using namespace std::chrono_literals;
using pg::Clock;
using pg::Deadline;

// The value of `keyword` in `p`, or "(unset)".
std::string valueOf(const pg::ConnectParams& p, const std::string& keyword) {
    // Keywords and values are parallel lists, so the offset of the found keyword within keywords
    // is the index of its value.
    const auto it = std::find(p.keywords.begin(), p.keywords.end(), keyword);
    if (it == p.keywords.end()) return "(unset)";
    return p.values[static_cast<std::size_t>(it - p.keywords.begin())];
}

// Answers from a fixed table: a known name gives its addresses in the listed order, and an unknown
// one fails with "Name or service not known", which the failure cases expect after the client's
// prefix. "empty" succeeds with no address, which resolveConnectParams turns into "no address
// found".
Result<std::vector<std::string>> tableLookup(const std::string& host) {
    static const std::map<std::string, std::vector<std::string>> kTable = {
        {"db", {"10.0.0.1"}},
        {"two", {"::1", "127.0.0.1"}},
        {"a", {"10.0.0.1", "10.0.0.2"}},
        {"b", {"10.0.0.3"}},
        {"empty", {}},
    };
    const auto it = kTable.find(host);
    if (it == kTable.end()) return std::unexpected(Error("Name or service not known"));
    return it->second;
}

TEST(PgResolve, HostNamesBecomeAddressesNextToTheirNames) {
    // Each case gives the connection string, then the host, hostaddr and port that resolution
    // leaves ("(unset)" where the keyword is absent), and the name-address pairs it looked up.
    struct Case {
        std::string conninfo;
        std::string host, hostaddr, port;
        pg::LookedUp lookedUp;
    } cases[] = {
        {"host=db port=5432", "db", "10.0.0.1", "5432", {{"db", "10.0.0.1"}}},
        // Every address of a name becomes an entry of its own; one port serves them all.
        {"host=two port=5432 dbname=x",
         "two,two",
         "::1,127.0.0.1",
         "5432",
         {{"two", "::1"}, {"two", "127.0.0.1"}}},
        // A port per host stays with its host.
        {"host=a,b port=1,2",
         "a,a,b",
         "10.0.0.1,10.0.0.2,10.0.0.3",
         "1,1,2",
         {{"a", "10.0.0.1"}, {"a", "10.0.0.2"}, {"b", "10.0.0.3"}}},
        // Hosts that need no lookup keep an empty address.
        {"host=db,/tmp,127.0.0.1,::1 port=5",
         "db,/tmp,127.0.0.1,::1",
         "10.0.0.1,,,",
         "5",
         {{"db", "10.0.0.1"}}},
        {"host=b,db hostaddr=10.9.9.9,",
         "b,db",
         "10.9.9.9,10.0.0.1",
         "(unset)",
         {{"db", "10.0.0.1"}}},
        // Nothing to look up: the parameters stay as they are.
        {"host=127.0.0.1 port=5", "127.0.0.1", "(unset)", "5", {}},
        {"host=/var/run/postgresql", "/var/run/postgresql", "(unset)", "(unset)", {}},
        {"host=db hostaddr=10.9.9.9", "db", "10.9.9.9", "(unset)", {}},
        {"dbname=x", "(unset)", "(unset)", "(unset)", {}},
        {"host='' port=5", "", "(unset)", "5", {}},
        {"postgresql://db:7/x", "db", "10.0.0.1", "7", {{"db", "10.0.0.1"}}},
        // Lists that do not pair up are left to the client to refuse.
        {"host=db,b port=1,2,3", "db,b", "(unset)", "1,2,3", {}},
    };
    // Worked case: in "host=a,b port=1,2", a has two addresses and becomes two entries that share
    // its port, so the hosts are a,a,b and the ports 1,1,2. b keeps its one address and port 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conninfo);
        // The table answers at once, so the 5 second deadline never decides these cases.
        const auto p = pg::resolveConnectParams(c.conninfo, tableLookup, Deadline::after(5s));
        ASSERT_TRUE(p.has_value()) << p.error().text();
        EXPECT_EQ(valueOf(*p, "host"), c.host);
        EXPECT_EQ(valueOf(*p, "hostaddr"), c.hostaddr);
        EXPECT_EQ(valueOf(*p, "port"), c.port);
        EXPECT_EQ(p->lookedUp, c.lookedUp);
    }
}

// Errors carry the client's own wording, including conninfo syntax errors, which surface before
// any lookup.
TEST(PgResolve, FailuresInTheClientsWords) {
    struct Case {
        std::string conninfo, error;
    } cases[] = {
        {"host=nowhere",
         "could not translate host name \"nowhere\" to address: Name or service "
         "not known"},
        {"host=db,nowhere",
         "could not translate host name \"nowhere\" to address: Name or "
         "service not known"},
        {"host=empty", "could not translate host name \"empty\" to address: no address found"},
        {"host=a b", "missing \"=\" after \"b\" in connection info string"},
        {"dbname='x", "unterminated quoted string in connection info string"},
    };
    for (const auto& c : cases) {
        const auto p = pg::resolveConnectParams(c.conninfo, tableLookup, Deadline::after(5s));
        ASSERT_FALSE(p.has_value()) << c.conninfo;
        EXPECT_EQ(p.error().text(), c.error);
    }
}

TEST(PgResolve, SlowLookupEndsAtTheDeadline) {
    // The lookup owns what it uses: it may finish after the test has moved on.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    // Without a release the lookup takes up to 500 × 10ms = 5s, far past the 200ms deadline. The
    // captured shared_ptr keeps the flag alive if the lookup outlives this test.
    const PgHostLookup stuck = [release](const std::string&) -> Result<std::vector<std::string>> {
        for (int i = 0; i < 500 && !*release; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return std::vector<std::string>{"10.0.0.1"};
    };
    const auto started = Clock::now();
    const auto p = pg::resolveConnectParams("host=db", stuck, Deadline::after(200ms));
    const auto took = Clock::now() - started;
    *release = true;
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().text(),
              "could not translate host name \"db\" to address: deadline of 200ms exceeded");
    // The lower bound leaves 10ms of clock slack. The upper bound shows the call returned at the
    // deadline and did not wait for the lookup.
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 2s);
}

TEST(PgResolve, SystemLookupFindsLocalhost) {
    const auto found = pg::systemLookup("localhost");
    ASSERT_TRUE(found.has_value()) << found.error().text();
    EXPECT_NE(std::find(found->begin(), found->end(), "127.0.0.1"), found->end());
    const auto p = pg::resolveConnectParams("host=localhost", {}, Deadline::after(5s));
    ASSERT_TRUE(p.has_value()) << p.error().text();
    EXPECT_NE(valueOf(*p, "hostaddr").find("127.0.0.1"), std::string::npos);
    // Names under .invalid are reserved and never resolve.
    EXPECT_FALSE(pg::systemLookup("slt-no-such-host.invalid").has_value());
}

// A quoted address that was looked up gains its host name, with the address kept in parentheses.
// Unknown addresses and texts without an address pass through unchanged.
TEST(PgResolve, MessagesNameTheHostOfAnAddress) {
    const pg::LookedUp lookedUp = {{"db", "10.0.0.1"}, {"db", "::1"}};
    EXPECT_EQ(pg::withHostNames("connection to server at \"10.0.0.1\", port 5 failed: refused "
                                "connection to server at \"::1\", port 5 failed: refused",
                                lookedUp),
              "connection to server at \"db\" (10.0.0.1), port 5 failed: refused "
              "connection to server at \"db\" (::1), port 5 failed: refused");
    EXPECT_EQ(pg::withHostNames("connection to server at \"10.0.0.2\", port 5 failed", lookedUp),
              "connection to server at \"10.0.0.2\", port 5 failed");
    EXPECT_EQ(pg::withHostNames("server closed the connection unexpectedly", lookedUp),
              "server closed the connection unexpectedly");
}

// Both ends of a pipe, closed at destruction.
struct Pipe {
    // Starting at -1 means a failed pipe2 leaves nothing real for the destructor to close.
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fd, O_CLOEXEC), 0); }
    ~Pipe() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

// The interrupt byte written below is never read. The later calls pass no interrupt descriptor, so
// that byte cannot turn them into Interrupted.
TEST(PgWait, ReadyTimedOutOrInterrupted) {
    Pipe socket, interrupt;
    EXPECT_EQ(pg::waitFor(socket.fd[0], POLLIN, Deadline::after(50ms), interrupt.fd[0]),
              pg::Wait::TimedOut);
    ASSERT_EQ(::write(interrupt.fd[1], "x", 1), 1);
    // The interrupt ends the wait even though the socket end has nothing to read.
    EXPECT_EQ(pg::waitFor(socket.fd[0], POLLIN, Deadline::after(5s), interrupt.fd[0]),
              pg::Wait::Interrupted);
    ASSERT_EQ(::write(socket.fd[1], "x", 1), 1);
    EXPECT_EQ(pg::waitFor(socket.fd[0], POLLIN, Deadline::after(5s)), pg::Wait::Ready);
    // A negative descriptor gives Failed instead of a wait until the deadline.
    EXPECT_EQ(pg::waitFor(-1, POLLIN, Deadline::after(5s)), pg::Wait::Failed);
}

TEST(PgTask, UnfinishedTaskIsLetGo) {
    const auto release = std::make_shared<std::atomic<bool>>(false);
    const auto ran = std::make_shared<std::atomic<bool>>(false);
    {
        // The body owns its flags through shared_ptrs, since it keeps running after the handle is
        // destroyed.
        auto task = pg::Task::start([release, ran] {
            while (!*release) {
                std::this_thread::sleep_for(1ms);
            }
            *ran = true;
        });
        ASSERT_TRUE(task);
        // The body spins until released, so it cannot finish within 20ms.
        EXPECT_FALSE(task->waitUntil(Clock::now() + 20ms));
        EXPECT_FALSE(task->finished());
        // Destroyed while it runs: nothing waits for it.
    }
    *release = true;
    // Gives the let-go task up to about 500ms to finish, showing that destroying its handle did
    // not stop it.
    for (int i = 0; i < 500 && !*ran; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(*ran);

    // ran is true from the first task. Seeing false after waitUntil returns true proves the quick
    // body ran before the wait ended.
    auto quick = pg::Task::start([ran] { *ran = false; });
    ASSERT_TRUE(quick);
    EXPECT_TRUE(quick->waitUntil(Clock::now() + 5s));
    EXPECT_FALSE(*ran);
}

}  // namespace
}  // namespace slt
