// Runs interrupted by SIGINT, SIGTERM and SIGHUP in the middle of a call to a slow server: they
// end at once as a finished run ends (summary, log, JUnit report) with status 130, 143 or
// 129; a second signal ends the process at once.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/spawn.h"
#include "support/support.h"

namespace slt::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test case of a JUnit report as "<name>|<element>:<message>|...", read by Python's XML
// parser; empty when the parse fails.
std::vector<std::string> junitCases(const std::string& path) {
    static const std::string kRead = R"py(
import sys, xml.etree.ElementTree as ET
suite = ET.parse(sys.argv[1]).getroot()[0]
print("suite", suite.get("tests"), suite.get("failures"), suite.get("errors"), suite.get("skipped"))
for case in suite:
    print("|".join([case.get("name")] + [e.tag + ":" + (e.get("message") or "") for e in case]))
)py";
    const RunResult r = runProgram("/usr/bin/python3", {"-c", kRead, path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A server that answers at once, but holds every text holding "SLOW" until it is released.
class SlowServer {
  public:
    SlowServer()
        : server_([this](const httplib::Request& req, httplib::Response& res) {
              if (req.body.find("SLOW") != std::string::npos) {
                  slowSeen_ = true;
                  for (int i = 0; i < 3000 && !release_; ++i)
                      std::this_thread::sleep_for(10ms);
              }
              res.set_content(req.body.find("FAILME") != std::string::npos ? R"({"rows":[[2]]})"
                                                                           : R"({"rows":[[1]]})",
                              "application/json");
          }) {}
    ~SlowServer() { release_ = true; }
    std::string url() const { return server_.url(); }
    bool slowSeen() const { return slowSeen_; }

  private:
    std::atomic<bool> slowSeen_{false};
    std::atomic<bool> release_{false};
    FakeServer server_;
};

// The runner started in `dir` with its standard output and error in files.
struct Started {
    pid_t pid;
    std::string out() const { return readFile(dir + "/out.txt"); }
    std::string dir;
};

Started start(const std::string& dir, const std::vector<std::string>& args) {
    const pid_t pid = spawnProgram(
        SLT_BINARY, args,
        {.cwd = dir, .in = {}, .out = {-1, dir + "/out.txt"}, .err = {-1, dir + "/err.txt"}});
    return {pid, dir};
}

// Waits for the process to end: its status (128 + signal when a signal ended it) and how long
// that took; kills it after 20 s.
std::pair<int, Clock::duration> waitFor(pid_t pid) {
    const auto from = Clock::now();
    int st = 0;
    while (::waitpid(pid, &st, WNOHANG) == 0) {
        if (Clock::now() - from > 20s) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    const int status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return {status, Clock::now() - from};
}

const char* kFirst =
    "query I\nSELECT 1\n----\n1\n\nquery I\nSELECT FAILME\n----\n1\n\n"
    "statement ok\nSELECT 2\n";

// The diff under a mismatch of 1 wanted and 2 got.
const std::string kDiff1For2 =
    "      want 1 value, got 1 (1 per row)\n      @@ -1 +1 @@\n      -1\n      +2\n";

class InterruptTest : public ::testing::TestWithParam<int> {};

TEST_P(InterruptTest, EndsLikeAFinishedRunWithTheSignalsStatus) {
    const int signo = GetParam();
    SlowServer server;
    TempDir d;
    d.write("t/a.test", kFirst);
    d.write("t/b.test",
            "query I\nSELECT FAILME\n----\n1\n\nstatement ok\nSELECT SLOW\n\n"
            "statement ok\nSELECT 3\n");
    d.write("t/c.test", "statement ok\nSELECT 4\n");
    const Started run = start(d.path(), {"-url", server.url(), "-dir", "t", "-junit", "r.xml", "-v",
                                         "-rewrite", "-progress=false"});
    for (int i = 0; i < 1000 && !server.slowSeen(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(server.slowSeen());
    ::kill(run.pid, signo);
    const auto [status, took] = waitFor(run.pid);
    EXPECT_EQ(status, 128 + signo);
    EXPECT_LT(took, 2s);

    // The summary of what was judged; the script cut short has no status line.
    const std::string out = run.out();
    const Summary s = readSummary(out);
    EXPECT_EQ(s.passed, 2);  // SELECT 1, SELECT 2; the interrupted record is not counted
    EXPECT_EQ(s.failed, 2);
    EXPECT_EQ(statusLines(out), std::vector<std::string>{"a.test 1 FAILED"}) << out;
    // How the run ended: c.test never started (b.test was cut short); then the failures.
    const std::string name = signo == SIGINT ? "SIGINT" : signo == SIGTERM ? "SIGTERM" : "SIGHUP";
    EXPECT_NE(out.find("\ninterrupted: " + name +
                       ", 1 script not run\n"
                       "failures:\n  t/a.test:6: result mismatch\n"
                       "  t/b.test:1: result mismatch\n"),
              std::string::npos)
        << out;
    // The log holds every entry, passes included, in judging order.
    EXPECT_EQ(readFile(d.path() + "/sqllogictest-failures.log"),
              "  ok   t/a.test:1\n"
              "FAIL t/a.test:6: result mismatch\n    want: [1]\n    got:  [2]\n" +
                  kDiff1For2 +
                  "     SQL: SELECT FAILME\n"
                  "  ok   t/a.test:11\n"
                  "FAIL t/b.test:1: result mismatch\n    want: [1]\n    got:  [2]\n" +
                  kDiff1For2 + "     SQL: SELECT FAILME\n");
    // The report names the interrupted script and the one never started.
    EXPECT_EQ(junitCases(d.path() + "/r.xml"),
              (std::vector<std::string>{"suite 3 2 1 1", "t/a.test|failure:1 of 3 records failed",
                                        "t/b.test|failure:1 of 1 records failed|error:interrupted",
                                        "t/c.test|skipped:interrupted"}));
    // The script that finished was rewritten, the one cut short was not.
    EXPECT_EQ(readFile(d.path() + "/t/a.test"),
              "query I\nSELECT 1\n----\n1\n\nquery I\nSELECT FAILME\n----\n2\n\n"
              "statement ok\nSELECT 2\n");
    EXPECT_NE(readFile(d.path() + "/t/b.test").find("----\n1\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& p) {
                             return p.param == SIGINT ? "Int" : p.param == SIGTERM ? "Term" : "Hup";
                         });

TEST(Interrupt, SecondSignalEndsAtOnceWithTheFirstSignalsStatus) {
    SlowServer server;
    TempDir d;
    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += "statement ok\nSELECT " + std::to_string(i) + "\n\n";
    d.write("t/a.test", many);
    // Standard output is a pipe that nobody reads: the runner soon waits to write its output,
    // and cannot end on its own.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t pid = spawnProgram(SLT_BINARY, {"-url", server.url(), "-dir", "t"},
                                   {.cwd = d.path(), .in = {}, .out = {fds[1], ""}, .err = {}});
    ::close(fds[1]);
    std::this_thread::sleep_for(500ms);
    ::kill(pid, SIGTERM);
    std::this_thread::sleep_for(200ms);
    ::kill(pid, SIGINT);
    const auto [status, took] = waitFor(pid);
    ::close(fds[0]);
    EXPECT_EQ(status, 143);
    EXPECT_LT(took, 1s);
}

TEST(Interrupt, EveryWorkerStops) {
    SlowServer a, b;
    TempDir d;
    for (const char* name : {"t/a.test", "t/b.test", "t/c.test"})
        d.write(name, "statement ok\nSELECT 1\n\nstatement ok\nSELECT SLOW\n");
    const Started run = start(d.path(), {"-url", a.url() + "," + b.url(), "-dir", "t", "-junit",
                                         "r.xml", "-progress=false"});
    for (int i = 0; i < 1000 && !(a.slowSeen() && b.slowSeen()); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(a.slowSeen() && b.slowSeen());
    ::kill(run.pid, SIGINT);
    const auto [status, took] = waitFor(run.pid);
    EXPECT_EQ(status, 130);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(readSummary(run.out()).passed, 2);
    EXPECT_EQ(statusLines(run.out()), std::vector<std::string>{});
    const auto cases = junitCases(d.path() + "/r.xml");
    ASSERT_EQ(cases.size(), 4u);
    EXPECT_EQ(cases[0], "suite 3 0 2 1");
    EXPECT_EQ(std::count(cases.begin(), cases.end(), "t/c.test|skipped:interrupted") +
                  std::count(cases.begin(), cases.end(), "t/a.test|skipped:interrupted") +
                  std::count(cases.begin(), cases.end(), "t/b.test|skipped:interrupted"),
              1);
}

// A script that is a FIFO nobody writes to holds the run only until the first signal.
// Disabled until the script loader opens scripts with openForReading (common/wait_open.h).
TEST(Interrupt, FifoScriptWithoutWriterEndsAtTheFirstSignal) {
    SlowServer server;
    TempDir d;
    ASSERT_EQ(::mkfifo((d.path() + "/fifo.test").c_str(), 0600), 0);
    const Started run = start(d.path(), {"-url", server.url(), "-file", "fifo.test", "-junit",
                                         "r.xml", "-progress=false"});
    std::this_thread::sleep_for(300ms);
    ::kill(run.pid, SIGINT);
    const auto [status, took] = waitFor(run.pid);
    EXPECT_EQ(status, 130);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(readSummary(run.out()).passed, 0);
    EXPECT_EQ(junitCases(d.path() + "/r.xml"),
              (std::vector<std::string>{"suite 1 0 0 1", "fifo.test|skipped:interrupted"}));
}

}  // namespace
}  // namespace slt::testing
