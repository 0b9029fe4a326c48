#pragma once

// Helpers shared by the tests: running programs, temporary folders, the reference server
// and an in-process fake HTTP server.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace slt::testing {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs `exe` with `args` in `cwd` (the current directory when empty), stdin from /dev/null,
// and waits at most `timeout` (then kills it).
RunResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& cwd = "",
                     std::chrono::seconds timeout = std::chrono::seconds(300));

// The built runner.
RunResult runRunner(const std::vector<std::string>& args, const std::string& cwd = "");

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// A fresh folder under $TMPDIR, removed with everything in it at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes `content` to path()/rel, creating folders; returns the full path.
    std::string write(const std::string& rel, const std::string& content) const;

  private:
    std::string path_;
};

// The reference query server, started on a free loopback port and stopped at destruction.
class RefServer {
  public:
    explicit RefServer(const std::vector<std::string>& extraArgs = {});
    ~RefServer();
    RefServer(const RefServer&) = delete;
    RefServer& operator=(const RefServer&) = delete;
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int pid() const { return pid_; }
    void kill();

  private:
    int pid_ = -1;
    int port_ = 0;
};

// An HTTP server in the test process whose answers the test decides. Every request body
// that reached POST /query is recorded.
class FakeServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    explicit FakeServer(Handler handler);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> bodies() const;
    httplib::Server& server() { return *server_; }

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::vector<std::string> bodies_;
    Handler handler_;
};

// A fake server that accepts every statement with an empty answer, so that a `statement
// error` record fails.
FakeServer acceptingServer();

// The names that the statements that reached `server` carry as "SELECT '<name>'": scripts
// that write their own name so show which of them ran.
std::set<std::string> namesSent(const FakeServer& server);

// Replaces the run's time-dependent figures so output can be compared byte for byte.
std::string maskTimes(const std::string& s);

// The lines of the runner's output that stay on the screen: status lines and the summary,
// each line as the terminal shows it after its last redraw.
std::string lastingLines(const std::string& out);

// The figures of a run's summary; -1 where a line is missing.
struct Summary {
    long long passed = -1, total = -1, failed = -1, skipped = -1;
};
Summary readSummary(const std::string& out);

// The status lines of a run's output ("<name> ok", "<name> 3 FAILED"), colours and position
// dropped, in the order they were written.
std::vector<std::string> statusLines(const std::string& out);

// The diff block under a result mismatch of one value wanted and another got (plain values),
// each line ended: "      want 1 value, got 1 (1 per row)\n      @@ -1 +1 @@\n      -<want>..."
std::string oneValueDiff(const std::string& want, const std::string& got);

// The entries of a failure log, each whole ("FAIL ...\n     SQL: ...\n"), in log order.
std::vector<std::string> logEntries(const std::string& log);

// The PostgreSQL server the tests use, from SLT_PG_HOST and SLT_PG_PORT; none when they are
// not set (kPgServerHelp says how to start one).
struct PgServer {
    std::string host;
    std::string port;
};
std::optional<PgServer> pgServerFromEnv();
inline constexpr const char* kPgServerHelp =
    "SLT_PG_HOST and SLT_PG_PORT must name a PostgreSQL server with a database \"ordwyn\"; "
    "start a throw-away one with\n"
    "  eval \"$(scripts/pg-cluster.sh start /tmp/slt-pg)\"\n"
    "and remove it afterwards with scripts/pg-cluster.sh stop /tmp/slt-pg";

// The public corpus of real scripts beside the sources, or a file in it. Tests that need it
// skip with kCorpusHelp when it is not there.
std::string corpusPath(const std::string& rel = "");
bool corpusPresent();
// Links the public select1.test .. select5.test into d/t; false when the corpus is not there.
bool linkSelectScripts(const TempDir& d);
// An address where nothing listens (the discard port), for runs that must not reach a server.
inline const std::string kUnreachable = "http://127.0.0.1:9";
inline constexpr const char* kCorpusHelp =
    "the public corpus is not there: it belongs in ../shared/corpus beside the sources";

}  // namespace slt::testing
