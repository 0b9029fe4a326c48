// Faults around a run: the server dies or stops answering part-way, a huge answer, a huge
// tail after an answer, and the runner itself killed while it writes its failure log.

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backend/http/http_backend.h"
#include "support/raw_server.h"
#include "support/support.h"

extern char** environ;

namespace slt::testing {
namespace {

using namespace std::chrono_literals;

// The runner started in the background, so that the test can act while it runs. Its
// standard output goes to a pipe that the test reads at its own pace (the runner waits
// whenever the pipe is full) or to /dev/null; standard error goes to a file.
class BackgroundRun {
  public:
    BackgroundRun(const std::vector<std::string>& args, const std::string& cwd, bool pipeOut)
        : errPath_(cwd + "/runner-stderr.txt") {
        int fds[2] = {-1, -1};
        if (pipeOut) {
            if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
            // The smallest pipe: the runner gets only a few records ahead of the reader.
            ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
            outFd_ = fds[0];
        }
        std::vector<std::string> argStore = {SLT_BINARY};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (pipeOut) {
            posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        const int rc = ::posix_spawn(&pid_, SLT_BINARY, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (pipeOut) ::close(fds[1]);
        if (rc != 0) throw std::runtime_error("posix_spawn failed");
    }

    ~BackgroundRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (outFd_ >= 0) ::close(outFd_);
    }

    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }
    std::string err() const { return readFile(errPath_); }

    // Reads standard output until `enough` holds for all that was read, or up to its end.
    // False when neither happened within the safety limit.
    bool readUntil(const std::function<bool(const std::string&)>& enough) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        char buf[65536];
        while (!enough(out_)) {
            if (outFd_ < 0) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p{outFd_, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            const ssize_t n = ::read(outFd_, buf, sizeof buf);
            if (n <= 0) {
                ::close(outFd_);
                outFd_ = -1;
                continue;
            }
            out_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    bool readToEnd() {
        return readUntil([](const std::string&) { return false; });
    }

    // Waits until the runner is blocked writing its standard output to the full pipe: it is
    // then between two records, with no exchange under way. False past the safety limit.
    bool waitBlockedOnOutput() const {
        const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
        const std::string want = std::to_string(SYS_write) + " 0x1 ";
        for (int i = 0; i < 60000; ++i) {
            if (readFile(path).starts_with(want)) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Waits for the runner to end (killing it past the safety limit); returns the exit
    // status, or 128 + signal.
    int wait() {
        const auto deadline = std::chrono::steady_clock::now() + 300s;
        int st = 0;
        for (;;) {
            const pid_t got = ::waitpid(pid_, &st, WNOHANG);
            if (got == pid_) break;
            if (std::chrono::steady_clock::now() > deadline) ::kill(pid_, SIGKILL);
            std::this_thread::sleep_for(5ms);
        }
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

  private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string out_;
    std::string errPath_;
};

// Sets the flag when the scope ends, so that a server handler waiting for it always returns,
// also after a failed assertion.
struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
};

void waitFor(const std::atomic<bool>& flag) {
    while (!flag)
        std::this_thread::sleep_for(5ms);
}

// The SQL text of a POST /query body written by the runner ({"sql":"..."}), for texts
// without characters that JSON escapes.
std::string sqlOf(const std::string& body) {
    const std::string head = R"({"sql":")";
    if (!body.starts_with(head) || !body.ends_with("\"}")) return "";
    return body.substr(head.size(), body.size() - head.size() - 2);
}

// The SQL text of a whole request as RawServer::readRequest returns it.
std::string bodySql(const std::string& request) {
    const auto body = request.find("\r\n\r\n");
    return body == std::string::npos ? "" : sqlOf(request.substr(body + 4));
}

// The count of the summary line that starts with `key` ("passed:  ", "failed:  "), after
// its colour sequence; -1 when there is none.
long long summaryCount(const std::string& out, const std::string& key) {
    const auto at = out.find("\n" + key + "\x1b[");
    if (at == std::string::npos) return -1;
    const auto m = out.find('m', at);
    return std::stoll(out.substr(m + 1));
}

std::size_t countOf(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size()))
        ++n;
    return n;
}

// Where two long texts first differ, with a few lines of context; empty when they are equal.
std::string firstDifference(const std::string& got, const std::string& want) {
    if (got == want) return "";
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    std::size_t from = at;
    for (int lines = 0; from > 0 && lines < 3; --from) {
        if (got[from - 1] == '\n') ++lines;
    }
    return "first difference at byte " + std::to_string(at) + " (sizes " +
           std::to_string(got.size()) + " and " + std::to_string(want.size()) + ")\n--- got:\n" +
           got.substr(from, at - from + 400) + "\n--- want:\n" + want.substr(from, at - from + 400);
}

// The peak resident memory of a running process (VmHWM), or -1.
long peakMemoryKiB(pid_t pid) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

std::string md5Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(kHex[md[i] >> 4]);
        out.push_back(kHex[md[i] & 0xF]);
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// The server dies part-way through a long script.

// Records against the reference server: kinds 0 to 2 pass while the server lives, kind 3
// always fails on its own (a wrong expected value).
struct LongScript {
    std::string text;
    std::vector<int> lines;  // header line of record i

    static constexpr int kRecords = 2000;

    LongScript() {
        int line = 1;
        auto add = [&](const std::string& rec) {
            lines.push_back(line);
            text += rec + "\n";
            line += static_cast<int>(countOf(rec, "\n")) + 1;
        };
        add("statement ok\nCREATE TABLE t (a INTEGER)\n");
        for (int i = 1; i < kRecords; ++i) {
            const std::string n = std::to_string(i);
            switch (i % 4) {
                case 0:
                    add("statement ok\nINSERT INTO t VALUES(" + n + ")\n");
                    break;
                case 1:
                    add("query I nosort\nSELECT " + n + "\n----\n" + n + "\n");
                    break;
                case 2:
                    add("statement error\nSELEKT " + n + "\n");
                    break;
                default:
                    add("query I nosort\nSELECT " + n + "\n----\n" + std::to_string(i + 1) + "\n");
                    break;
            }
        }
    }

    std::string sql(int i) const {
        const std::string n = std::to_string(i);
        if (i == 0) return "CREATE TABLE t (a INTEGER)";
        switch (i % 4) {
            case 0:
                return "INSERT INTO t VALUES(" + n + ")";
            case 2:
                return "SELEKT " + n;
            default:
                return "SELECT " + n;
        }
    }

    // The whole log when the server went away before record `firstLost` was sent.
    std::string expectedLog(int firstLost, const std::string& url) const {
        std::string log;
        for (int i = 0; i < kRecords; ++i) {
            std::string msg;
            if (i >= firstLost) {
                msg = "http error: Post \"" + url + "/query\": Couldn't connect to server";
            } else if (i % 4 == 3) {
                msg = "result mismatch\n    want: [" + std::to_string(i + 1) + "]\n    got:  [" +
                      std::to_string(i) + "]\n" +
                      oneValueDiff(std::to_string(i + 1), std::to_string(i));
                msg.pop_back();
            } else {
                continue;
            }
            log += "FAIL s.test:" + std::to_string(lines[i]) + ": " + msg +
                   "\n     SQL: " + sql(i) + "\n";
        }
        return log;
    }

    // The record whose header stands at `line`, or -1.
    int recordAt(int line) const {
        for (int i = 0; i < kRecords; ++i) {
            if (lines[i] == line) return i;
        }
        return -1;
    }
};

TEST(Faults, ServerKilledMidRun) {
    const LongScript script;
    for (const int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(::strsignal(sig));
        RefServer server;
        const std::string url = server.url();
        TempDir dir;
        dir.write("s.test", script.text);
        BackgroundRun run({"-url", url, "-file", "s.test"}, dir.path(), true);
        // Let some records run against the live server, then stop reading: the runner fills
        // the pipe and waits between two records, part-way through, while the server dies.
        ASSERT_TRUE(
            run.readUntil([](const std::string& out) { return countOf(out, "pass=") >= 50; }));
        ASSERT_TRUE(run.waitBlockedOnOutput());
        ::kill(server.pid(), sig);
        server.kill();  // reaps it
        ASSERT_TRUE(run.readToEnd());
        const int status = run.wait();
        const std::string out = run.out();
        const std::string log = readFile(dir.path() + "/sqllogictest-failures.log");

        EXPECT_EQ(status, 1);
        EXPECT_EQ(run.err(), "");
        EXPECT_NE(out.find("\x1b[1m--- Summary ---\x1b[0m\n"), std::string::npos) << out;
        const long long failed = summaryCount(out, "failed:  ");
        const long long passed = summaryCount(out, "passed:  ");
        EXPECT_EQ(passed + failed, LongScript::kRecords);
        // Every failure is in the log.
        EXPECT_EQ(static_cast<long long>(countOf(log, "FAIL ")), failed);

        // From the first record that found the server gone, every record failed for it.
        const auto lost = log.find(": http error: ");
        ASSERT_NE(lost, std::string::npos) << log;
        const auto lineAt = log.rfind("FAIL s.test:", lost) + 12;
        const int firstLost = script.recordAt(std::stoi(log.substr(lineAt)));
        EXPECT_GT(firstLost, 50);
        EXPECT_LT(firstLost, LongScript::kRecords);
        EXPECT_EQ(firstDifference(log, script.expectedLog(firstLost, url)), "");
    }
}

// ---------------------------------------------------------------------------------------
// A server that stops answering: the exchange's time limit (120 s in the runner, short
// here), on a connection that already carried answers.

TEST(Faults, ServerHangsOnOneRequestOfAKeptConnection) {
    struct Case {
        std::string name;
        std::string hungAnswerStart;  // written before the server stops answering
        std::string want;             // <url> stands for the server's address
    } cases[] = {
        {"no answer", "", "ERR Post \"<url>/query\": Timeout was reached"},
        {"headers, then part of the body",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n"
         "{\"rows\":[[",
         "ERR decode response: Timeout was reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> released{false};
        // Every request gets rows holding its own SQL text; "hang" gets no (full) answer
        // until the test is done with it, then a late answer the client must never see.
        RawServer server([&](int fd) {
            for (;;) {
                const std::string req = RawServer::readRequest(fd);
                if (req.empty()) return;
                const std::string sql = bodySql(req);
                if (sql == "hang") {
                    RawServer::send(fd, c.hungAnswerStart);
                    waitFor(released);
                    RawServer::send(fd, RawServer::answer(200, R"({"rows":[["late"]]})"));
                    continue;
                }
                RawServer::send(fd, RawServer::answer(200, R"({"rows":[[")" + sql + R"("]]})"));
            }
        });
        const Release release{released};
        auto made = HttpBackend::create(server.url(), 500ms);
        ASSERT_TRUE(made.has_value());
        HttpBackend& b = **made;
        auto describe = [](const Result<QueryResponse>& r) -> std::string {
            if (!r) return "ERR " + r.error().text();
            if (r->Rows.size() != 1 || r->Rows[0].size() != 1) return "bad shape";
            const Value& v = r->Rows[0][0];
            return v.kind() == Value::Kind::Text ? std::get<std::string>(v.v) : "not text";
        };
        for (const std::string sql : {"a", "b", "c"})
            EXPECT_EQ(describe(b.execQuery(sql)), sql);
        EXPECT_EQ(server.connections(), 1);

        std::string want = c.want;
        if (const auto p = want.find("<url>"); p != std::string::npos) {
            want.replace(p, 5, server.url());
        }
        EXPECT_EQ(describe(b.execQuery("hang")), want);
        // The server answers late, on the connection the client gave up.
        released = true;
        std::this_thread::sleep_for(50ms);
        // The next texts go over a new connection and get their own answers.
        for (const std::string sql : {"d", "e"})
            EXPECT_EQ(describe(b.execQuery(sql)), sql);
        EXPECT_EQ(server.connections(), 2);
    }
}

// ---------------------------------------------------------------------------------------
// A 100 MB answer through the runner.

TEST(Faults, HundredMegabyteAnswer) {
    // Rows of an integer and a 70-byte text; the values as the runner renders them, one per
    // line, are what a hash line digests.
    const std::string pad(70, 'x');
    std::string body = R"({"columns":[{"name":"a","type":"INT"},{"name":"b","type":"TEXT"}],)"
                       R"("rows":[)";
    std::string rendered;
    long long rows = 0;
    while (body.size() < 100u * 1024 * 1024) {
        const std::string n = std::to_string(rows * 7919 % 1000003);
        const std::string text = pad + std::to_string(rows);
        if (rows > 0) body += ',';
        body += "[" + n + ",\"" + text + "\"]";
        rendered += n + "\n" + text + "\n";
        ++rows;
    }
    body += "]}";
    const std::string answer = RawServer::answer(200, body);
    body.clear();
    body.shrink_to_fit();
    const std::string hash = md5Hex(rendered);
    rendered.clear();
    rendered.shrink_to_fit();
    const long long values = 2 * rows;

    // The record after the big query asks the server for nothing; by the time its text
    // arrives the runner has judged the big answer, and its peak memory is known.
    std::atomic<pid_t> runner{0};
    std::atomic<long> peakKiB{-1};
    RawServer server([&](int fd) {
        for (;;) {
            const std::string req = RawServer::readRequest(fd);
            if (req.empty()) return;
            if (bodySql(req) == "SELECT a, b FROM big") {
                RawServer::send(fd, answer);
                continue;
            }
            while (runner == 0)
                std::this_thread::sleep_for(1ms);
            peakKiB = peakMemoryKiB(runner);
            RawServer::send(fd, RawServer::answer(200, "{}"));
        }
    });

    struct Case {
        std::string name;
        std::string hashLine;
        int status;
        std::string log;
    } cases[] = {
        {"matching hash", std::to_string(values) + " values hashing to " + hash, 0, ""},
        {"other hash", std::to_string(values) + " values hashing to " + std::string(32, '0'), 1,
         "FAIL s.test:1: hash mismatch: want " + std::string(32, '0') + " got " + hash +
             "\n     SQL: SELECT a, b FROM big\n"},
        {"other count", std::to_string(values + 1) + " values hashing to " + hash, 1,
         "FAIL s.test:1: hash record: want " + std::to_string(values + 1) + " values got " +
             std::to_string(values) + "\n     SQL: SELECT a, b FROM big\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("s.test", "query IT nosort\nSELECT a, b FROM big\n----\n" + c.hashLine +
                                "\n\nstatement ok\nSELECT 1\n");
        runner = 0;
        peakKiB = -1;
        BackgroundRun run({"-url", server.url(), "-file", "s.test"}, dir.path(), true);
        runner = run.pid();
        ASSERT_TRUE(run.readToEnd());
        EXPECT_EQ(run.wait(), c.status) << run.err();
        EXPECT_EQ(run.err(), "");
        EXPECT_EQ(readFile(dir.path() + "/sqllogictest-failures.log"), c.log);
        EXPECT_NE(
            run.out().find("passed:  \x1b[32m" + std::to_string(c.status == 0 ? 2 : 1) + "/2 "),
            std::string::npos)
            << run.out();
        // The answer, its values and their text stay a small multiple of the answer's size.
#if defined(__SANITIZE_ADDRESS__)
        constexpr long kLimitMiB = 2048;  // the sanitizer's shadow memory and quarantine on top
#else
        constexpr long kLimitMiB = 1024;
#endif
        EXPECT_GT(peakKiB, 0);
        EXPECT_LT(peakKiB / 1024, kLimitMiB);
        std::cout << "[   INFO   ] " << c.name << ": " << rows << " rows, peak memory "
                  << peakKiB / 1024 << " MiB\n";
    }
}

// ---------------------------------------------------------------------------------------
// 100 MB of blanks after the answer's value: the runner uses the value and reads no further.

TEST(Faults, HundredMegabytesAfterTheValue) {
    const std::string value = R"({"columns":[{"name":"a","type":"INT"}],"rows":[[1]]})";
    constexpr std::size_t kBlanks = 100u * 1024 * 1024;
    const std::string blanks(1 << 20, ' ');
    std::atomic<pid_t> runner{0};
    std::atomic<long> peakKiB{-1};
    std::atomic<bool> trailing{false};
    RawServer server([&](int fd) {
        for (;;) {
            const std::string req = RawServer::readRequest(fd);
            if (req.empty()) return;
            if (bodySql(req) != "SELECT 1") {
                // The runner has judged the answer to SELECT 1 by now.
                while (runner == 0)
                    std::this_thread::sleep_for(1ms);
                peakKiB = peakMemoryKiB(runner);
                RawServer::send(fd, RawServer::answer(200, "{}"));
                continue;
            }
            if (!trailing) {
                RawServer::send(fd, RawServer::answer(200, value));
                continue;
            }
            // Blanks are valid after the value; the runner may stop reading at any point.
            RawServer::send(fd,
                            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            "Content-Length: " +
                                std::to_string(value.size() + kBlanks) + "\r\n\r\n" + value);
            for (std::size_t sent = 0; sent < kBlanks; sent += blanks.size()) {
                if (::send(fd, blanks.data(), blanks.size(), MSG_NOSIGNAL) <= 0) return;
            }
        }
    });

    long peak[2] = {-1, -1};
    for (const bool withBlanks : {false, true}) {
        SCOPED_TRACE(withBlanks ? "with blanks" : "without");
        trailing = withBlanks;
        TempDir dir;
        dir.write("s.test", "query I nosort\nSELECT 1\n----\n1\n\nstatement ok\nSELECT 2\n");
        runner = 0;
        peakKiB = -1;
        BackgroundRun run({"-url", server.url(), "-file", "s.test"}, dir.path(), true);
        runner = run.pid();
        ASSERT_TRUE(run.readToEnd());
        EXPECT_EQ(run.wait(), 0) << run.err();
        EXPECT_EQ(readFile(dir.path() + "/sqllogictest-failures.log"), "");
        EXPECT_NE(run.out().find("passed:  \x1b[32m2/2 "), std::string::npos) << run.out();
        EXPECT_GT(peakKiB, 0);
        peak[withBlanks ? 1 : 0] = peakKiB;
    }
    std::cout << "[   INFO   ] peak memory " << peak[0] / 1024 << " MiB without the blanks, "
              << peak[1] / 1024 << " MiB with them\n";
    // Holding the blanks would add 100 MiB.
    EXPECT_LT(peak[1] - peak[0], 20 * 1024) << peak[0] << " KiB without, " << peak[1] << " with";
}

// ---------------------------------------------------------------------------------------
// The runner killed with SIGKILL while it writes failures: the log holds every failure
// the runner had judged, each entry whole.

// Every record fails: three kinds of failure entries, some of them several lines long,
// some with SQL texts cut at 120 bytes.
struct FailingScript {
    static constexpr int kRecords = 4000;
    std::string text;
    std::vector<std::string> entries;  // the log entry of record i

    FailingScript() {
        int line = 1;
        for (int i = 0; i < kRecords; ++i) {
            const std::string n = std::to_string(i);
            std::string rec, sql, msg;
            switch (i % 3) {
                case 0:
                    sql = "INSERT INTO t VALUES(" + n + ")";
                    rec = "statement error\n" + sql + "\n";
                    msg = "expected error, got ok";
                    break;
                case 1:
                    sql = "SELECT " + n;
                    rec = "query I nosort\n" + sql + "\n----\n" + std::to_string(i + 1) + "\n";
                    msg = "result mismatch\n    want: [" + std::to_string(i + 1) +
                          "]\n    got:  [" + n + "]\n" + oneValueDiff(std::to_string(i + 1), n);
                    msg.pop_back();
                    break;
                default:
                    sql =
                        "UPDATE t SET a = " + n + " WHERE b = '" + std::string(i % 150, 'p') + "'";
                    rec = "statement ok\n" + sql + "\n";
                    msg = "expected ok, got error: boom " + n;
                    break;
            }
            const std::string shown = sql.size() > 120 ? sql.substr(0, 117) + "..." : sql;
            entries.push_back("FAIL s.test:" + std::to_string(line) + ": " + msg +
                              "\n     SQL: " + shown + "\n");
            text += rec + "\n";
            line += static_cast<int>(countOf(rec, "\n")) + 1;
        }
    }

    // The answer of the fake server to `sql`.
    static std::string answer(const std::string& sql) {
        if (sql.starts_with("SELECT ")) return R"({"rows":[[)" + sql.substr(7) + "]]}";
        if (sql.starts_with("UPDATE t SET a = ")) {
            const std::string n = sql.substr(17, sql.find(' ', 17) - 17);
            return R"({"error":{"code":"E","message":"boom )" + n + R"("}})";
        }
        return "{}";
    }
};

TEST(Faults, RunnerKilledWhileWritingFailures) {
    const FailingScript script;
    std::random_device rd;
    const unsigned seed = rd();
    std::mt19937 gen(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The server holds back its answers after this many requests, so that the runner is
    // still running whenever it is killed.
    constexpr int kGate = 3000;
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> answered{0};
        std::atomic<bool> opened{false};
        // Each answer goes out in one write, so that exchanges are quick and the kill can
        // fall anywhere in a long stretch of the log.
        RawServer server([&](int fd) {
            for (;;) {
                const std::string req = RawServer::readRequest(fd);
                if (req.empty()) return;
                if (++answered > kGate) waitFor(opened);
                RawServer::send(fd, RawServer::answer(200, FailingScript::answer(bodySql(req))));
            }
        });
        const Release release{opened};
        TempDir dir;
        dir.write("s.test", script.text);
        const std::string logPath = dir.path() + "/sqllogictest-failures.log";
        BackgroundRun run({"-url", server.url(), "-file", "s.test"}, dir.path(), false);

        // Kill at a random point once the first failure is in the log.
        const auto delay =
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 200'000)(gen));
        SCOPED_TRACE("round " + std::to_string(round) + ", killed " +
                     std::to_string(delay.count()) + " us after the first entry");
        struct stat st {};
        for (int i = 0; i < 20000; ++i) {
            if (::stat(logPath.c_str(), &st) == 0 && st.st_size > 0) break;
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_GT(st.st_size, 0);
        std::this_thread::sleep_for(delay);
        ::kill(run.pid(), SIGKILL);
        ASSERT_EQ(run.wait(), 128 + SIGKILL);
        // A request handled now was sent before the kill: counting it only lowers the bound.
        const int requests = answered.load();

        const std::string log = readFile(logPath);
        std::size_t pos = 0;
        int whole = 0;
        while (whole < FailingScript::kRecords) {
            const std::string& e = script.entries[static_cast<std::size_t>(whole)];
            if (log.compare(pos, e.size(), e) != 0) break;
            pos += e.size();
            ++whole;
        }
        // Only whole entries, in order, nothing after them.
        EXPECT_EQ(pos, log.size()) << "after entry " << whole << ": " << log.substr(pos, 300);
        EXPECT_EQ(countOf(log, "FAIL "), static_cast<std::size_t>(whole));
        EXPECT_EQ(countOf(log, "     SQL: "), static_cast<std::size_t>(whole));
        // The runner sends a text only after the entry of the record before it is written.
        EXPECT_GE(whole, requests - 1) << requests << " requests";
        EXPECT_LE(whole, requests);
    }
}

}  // namespace
}  // namespace slt::testing
