// The HTTP back-end against servers whose answers the test decides.

#include "backend/http/http_backend.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/raw_server.h"
#include "support/support.h"

namespace slt {
namespace {

using testing::FakeServer;
using testing::RawServer;

// Builds a back-end for the base address with a time limit of 120 s unless the test passes a
// shorter one; a failed creation is recorded as a test failure before the value is moved out.
std::unique_ptr<HttpBackend> client(const std::string& base,
                                    std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    auto b = HttpBackend::create(base, limit);
    EXPECT_TRUE(b.has_value());
    return std::move(*b);
}

// Turns a result into one comparable line: "ERR " plus the error text when the exchange failed,
// else the row count and, when the answer carries an error, its code and message joined by a
// slash; rows [[1],[2]] give "rows=2", an error {} gives "rows=0 error=/".
std::string describe(const Result<QueryResponse>& r) {
    if (!r) return "ERR " + r.error().text();
    std::string s = "rows=" + std::to_string(r->Rows.size());
    if (r->Error) s += " error=" + r->Error->Code + "/" + r->Error->Message;
    return s;
}

TEST(HttpBackend, SendsOnePostPerText) {
    httplib::Request seen;
    FakeServer server([&](const httplib::Request& req, httplib::Response& res) {
        seen = req;
        res.set_content(R"({"rows":[[1]]})", "application/json");
    });
    auto b = client(server.url());
    EXPECT_EQ(describe(b->execQuery("SELECT a<b")), "rows=1");
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/query");
    EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(seen.get_header_value("Content-Length"), "25");
    EXPECT_FALSE(seen.has_header("Expect"));
    EXPECT_EQ(seen.body, R"({"sql":"SELECT a\u003cb"})");
    // An empty text still makes a request, with an empty sql string.
    EXPECT_EQ(describe(b->execQuery("")), "rows=1");
    EXPECT_EQ(seen.body, R"({"sql":""})");
}

TEST(HttpBackend, BaseAddressWithPath) {
    std::string path;
    httplib::Server srv;
    // The pattern matches any path, so the request is answered wherever it lands and its path is
    // recorded.
    srv.Post(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        path = req.path;
        res.set_content("null", "application/json");
    });
    // Binding to any free port before listening gives the port to build the address from; the
    // listening runs on its own thread.
    const int port = srv.bind_to_any_port("127.0.0.1");
    std::thread t([&] { srv.listen_after_bind(); });
    // Waits until the server runs, so the request does not find nothing listening.
    while (!srv.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto b = client("http://127.0.0.1:" + std::to_string(port) + "/api/v1");
    // A body of "null" decodes to no rows.
    EXPECT_EQ(describe(b->execQuery("x")), "rows=0");
    EXPECT_EQ(path, "/api/v1/query");
    srv.stop();
    t.join();
}

TEST(HttpBackend, AnswersWhateverTheStatus) {
    // The table shows the rules: a body that cannot be decoded adds "(status N)" only for a status
    // outside 2xx (201 does not, 404 does); any 2xx, 299 included, gives the rows; a failed status
    // that decodes without an error fails; data after the first value is ignored.
    struct Case {
        int status;
        std::string body, contentType, want;
    } cases[] = {
        {200, R"({"rows":[[1],[2]]})", "application/json", "rows=2"},
        {500, R"({"error":{"code":"E","message":"boom"}})", "application/json",
         "rows=0 error=E/boom"},
        {400, R"({"error":{}})", "application/json", "rows=0 error=/"},
        // An answer that cannot be decoded names a status other than 2xx.
        {404, "404 page not found", "text/plain",
         "ERR decode response: cannot read number as the response (status 404)"},
        {502, "", "text/html", "ERR decode response: unexpected end of input (status 502)"},
        {301, "moved", "text/plain", "ERR decode response: invalid value at offset 0 (status 301)"},
        {201, "created", "text/plain", "ERR decode response: invalid value at offset 0"},
        {200, "", "application/json", "ERR decode response: unexpected end of input"},
        {200, " \n ", "application/json", "ERR decode response: unexpected end of input"},
        {200, "null", "application/json", "rows=0"},
        {200, R"({"rows":[[1]]}{"rows":[]})", "application/json", "rows=1"},
        {200, R"({"rows":"x"})", "application/json",
         "ERR decode response: cannot read string as \"rows\""},
        // A failed status whose answer decodes but gives no error fails the exchange.
        {302, R"({"rows":[[1]]})", "application/json",
         "ERR status 302 without an error in the answer"},
        {500, "{}", "application/json", "ERR status 500 without an error in the answer"},
        {401, "null", "application/json", "ERR status 401 without an error in the answer"},
        {404, R"({"columns":[],"rows":[]} trailing)", "application/json",
         "ERR status 404 without an error in the answer"},
        {299, "{}", "application/json", "rows=0"},
        {422, R"({"error":{"code":"42000","message":"bad"},"rows":[[1]]})", "application/json",
         "rows=1 error=42000/bad"},
    };
    for (const auto& c : cases) {
        // A fresh server for each case, so no case sees another's answer.
        FakeServer server([&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, c.contentType.c_str());
            // A 302 gets a Location header, yet the expected text still names status 302 and the
            // answer it came with.
            if (c.status == 302) res.set_header("Location", "/elsewhere");
        });
        auto b = client(server.url());
        EXPECT_EQ(describe(b->execQuery("q")), c.want) << c.status << " " << c.body;
    }
}

TEST(HttpBackend, RefusedConnectionNamesTheRequest) {
    // A port that was free a moment ago.
    int port;
    {
        // The probe takes a free port and closes at the end of this scope, so nothing listens
        // there when the request is made.
        RawServer probe([](int) {});
        port = probe.port();
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto b = client(base);
    // A connection that fails names the method and the full address of the request.
    EXPECT_EQ(describe(b->execQuery("x")),
              "ERR Post \"" + base + "/query\": Couldn't connect to server");
}

TEST(HttpBackend, BrokenAnswers) {
    // Each case holds a name, the handler given the accepted socket, and the expected text, where
    // "<url>" stands for the server's address.
    struct Case {
        const char* name;
        std::function<void(int)> serve;
        std::string want;
    } cases[] = {
        {"closed before answering", [](int fd) { RawServer::readRequest(fd); },
         "ERR Post \"<url>/query\": Server returned nothing (no headers, no data)"},
        {"closed mid-body",
         [](int fd) {
             RawServer::readRequest(fd);
             // A Content-Length of 100 with far fewer bytes and then the close gives a partial
             // transfer, reported as a decode error.
             RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"rows\":[[1],");
         },
         "ERR decode response: Transferred a partial file"},
        {"closed mid-body of an error page",
         [](int fd) {
             RawServer::readRequest(fd);
             RawServer::send(fd, "HTTP/1.1 503 Busy\r\nContent-Length: 100\r\n\r\n{\"rows\":[");
         },
         "ERR decode response: Transferred a partial file (status 503)"},
        {"complete value then cut",
         [](int fd) {
             RawServer::readRequest(fd);
             // The body is shorter than declared, but it already holds a whole value, which is
             // used.
             RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"rows\":[[1]]}");
         },
         "rows=1"},
        {"truncated without length",
         [](int fd) {
             RawServer::readRequest(fd);
             // Without a length the body ends at the close, so the decoder sees only the cut
             // value.
             RawServer::send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"rows\":[[1],");
         },
         "ERR decode response: unexpected end of input (invalid value)"},
    };
    for (const auto& c : cases) {
        RawServer server(c.serve);
        auto b = client(server.url());
        std::string want = c.want;
        // 5 is the length of "<url>".
        if (auto p = want.find("<url>"); p != std::string::npos) want.replace(p, 5, server.url());
        EXPECT_EQ(describe(b->execQuery("x")), want) << c.name;
    }
}

TEST(HttpBackend, TimeLimitCoversWaitingAndReadingTheBody) {
    // The flag lets each handler return after the client has given up, so the server can end when
    // its scope closes.
    std::atomic<bool> release{false};
    auto waitForRelease = [&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    {
        RawServer silent([&](int fd) {
            RawServer::readRequest(fd);
            waitForRelease();
        });
        // A limit of 300 ms against a server that never answers.
        auto b = client(silent.url(), std::chrono::milliseconds(300));
        EXPECT_EQ(describe(b->execQuery("x")),
                  "ERR Post \"" + silent.url() + "/query\": Timeout was reached");
        // Set before the server leaves its scope, so its handler returns and the server can end.
        release = true;
    }
    release = false;
    {
        RawServer stalling([&](int fd) {
            RawServer::readRequest(fd);
            // The headers arrive but the body stalls: the failure is a decode error, so the limit
            // also covers reading the body.
            RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"rows\":");
            waitForRelease();
        });
        auto b = client(stalling.url(), std::chrono::milliseconds(300));
        EXPECT_EQ(describe(b->execQuery("x")), "ERR decode response: Timeout was reached");
        release = true;
    }
}

// An answer is first waited for in the read itself, for a short while, then by polling: an
// answer at once, soon or late, an interrupt and a deadline shorter than that first wait each
// end the call as they should.
TEST(HttpBackend, FirstWaitForAnAnswer) {
    using namespace std::chrono_literals;
    // Delays of 0, 3 and 40 ms fall before, within and after the first wait in the read.
    for (const auto delay : {0ms, 3ms, 40ms}) {
        SCOPED_TRACE(delay.count());
        RawServer late([&](int fd) {
            // Serves requests on one connection until a read returns nothing.
            while (!RawServer::readRequest(fd).empty()) {
                std::this_thread::sleep_for(delay);
                RawServer::send(fd, RawServer::answer(200, R"({"rows":[[1]]})"));
            }
        });
        auto b = client(late.url());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(describe(b->execQuery("x")), "rows=1");
        // Three requests at each delay share one connection.
        EXPECT_EQ(late.connections(), 1);
    }
    std::atomic<bool> release{false};
    RawServer silent([&](int fd) {
        RawServer::readRequest(fd);
        while (!release)
            std::this_thread::sleep_for(5ms);
    });
    const std::string failed = "ERR Post \"" + silent.url() + "/query\": ";
    auto start = std::chrono::steady_clock::now();
    // A limit of 4 ms, shorter than the first wait; the check below shows the call still ends well
    // within a second.
    EXPECT_EQ(describe(client(silent.url(), 4ms)->execQuery("x")), failed + "Timeout was reached");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    // The read end of the pipe is handed to the back-end; writing one byte to the other end ends
    // the call in progress with "interrupted".
    int wake[2];
    ASSERT_EQ(::pipe(wake), 0);
    auto b = HttpBackend::create(silent.url(), 120s, wake[0]);
    ASSERT_TRUE(b.has_value());
    std::thread interrupter([&] {
        std::this_thread::sleep_for(3ms);
        // The byte is written 3 ms in, while the call is still waiting for an answer.
        EXPECT_EQ(::write(wake[1], "x", 1), 1);
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(describe((*b)->execQuery("x")), failed + "interrupted");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    interrupter.join();
    // Lets the silent handler return so its server can end.
    release = true;
    ::close(wake[0]);
    ::close(wake[1]);
}

TEST(HttpBackend, KeepsTheConnectionAndReopensAClosedOne) {
    // Keep-alive: many requests, one connection.
    RawServer keep([](int fd) {
        // Answers each request on the same connection until the client closes it.
        while (!RawServer::readRequest(fd).empty()) {
            RawServer::send(fd, RawServer::answer(200, R"({"rows":[[1]]})"));
        }
    });
    auto b = client(keep.url());
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(describe(b->execQuery("x")), "rows=1");
    // Twenty requests over a single connection.
    EXPECT_EQ(keep.connections(), 1);

    // A server that closes after every answer: every request opens a new connection.
    RawServer once([](int fd) {
        // One answer per connection; the handler then returns, ending the connection.
        if (!RawServer::readRequest(fd).empty()) {
            RawServer::send(fd, RawServer::answer(200, R"({"rows":[]})"));
        }
    });
    auto c = client(once.url());
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(describe(c->execQuery("x")), "rows=0");
    // Every request after a closed connection opens a new one: five requests, five connections.
    EXPECT_EQ(once.connections(), 5);
}

TEST(HttpBackend, HugeAnswer) {
    std::string body = R"({"rows":[)";
    const std::string row =
        R"(["0123456789012345678901234567890123456789012345678901234567890123456789"],)";
    // Rows are added until the body passes 100 MiB (104,857,600 bytes); each row is under 100
    // bytes, which gives more than a million rows.
    while (body.size() < 100u * 1024 * 1024)
        body += row;
    body += R"(["end"]]})";
    RawServer server([&](int fd) {
        RawServer::readRequest(fd);
        RawServer::send(fd, RawServer::answer(200, body));
    });
    auto b = client(server.url());
    auto r = b->execQuery("x");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_GT(r->Rows.size(), 1'000'000u);
    // The last row is "end", so the whole body was read.
    EXPECT_EQ(r->Rows.back().at(0), Value::text("end"));
}

TEST(HttpBackend, AsksOnlyHttpServers) {
    // A folder holding a file "query": a file:// address must not answer from it.
    testing::TempDir dir;
    dir.write("query", R"({"rows":[[1]]})");
    auto files = client("file://" + dir.path());
    EXPECT_EQ(describe(files->execQuery("x")),
              "ERR Post \"file://" + dir.path() + "/query\": Unsupported protocol");

    // Other protocols are not spoken either: no connection is even made.
    for (const std::string scheme : {"ftp", "dict", "gopher", "telnet", "tftp"}) {
        // Reads and drops whatever arrives, so any connection that is made would be counted.
        RawServer server([](int fd) {
            char buf[256];
            while (::read(fd, buf, sizeof buf) > 0) {
            }
        });
        const std::string base = scheme + "://127.0.0.1:" + std::to_string(server.port());
        // A short limit of 500 ms, so a scheme that somehow waited would not hold the test long.
        auto b = client(base, std::chrono::milliseconds(500));
        EXPECT_EQ(describe(b->execQuery("x")),
                  "ERR Post \"" + base + "/query\": Unsupported protocol");
        // No connection was made for any of these schemes.
        EXPECT_EQ(server.connections(), 0) << scheme;
    }

    // HTTP in any letter case is fine.
    FakeServer server([](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"rows":[[1]]})", "application/json");
    });
    // The scheme in upper case still reaches the server.
    auto upper = client("HTTP://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(describe(upper->execQuery("x")), "rows=1");
}

// Sets the flag when the scope ends, so that a server handler waiting for it always returns,
// also after a failed assertion.
struct Release {
    // A reference to the flag; the flag must outlive this object.
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
};

TEST(HttpBackend, UsesTheValueWithoutWaitingForTheRestOfTheBody) {
    const std::string value = R"({"rows":[[1]]})";
    struct Case {
        const char* name;
        std::string head;  // the answer up to its body, which starts with the value
    } cases[] = {
        {"longer Content-Length",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n"},
        {"chunked, never ended",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string("e\r\n")},
        {"no length, connection kept", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"},
    };
    for (const auto& c : cases) {
        std::atomic<bool> released{false};
        RawServer server([&](int fd) {
            for (;;) {
                if (RawServer::readRequest(fd).empty()) return;
                // Sends the head and the whole value, then holds the connection without ending the
                // body until released.
                RawServer::send(fd, c.head + value);
                while (!released)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        // Declared after the server, so it is destroyed first and frees the handler before the
        // server shuts down.
        const Release release{released};
        // The answer must come long before the time limit, which the stall would reach.
        auto b = client(server.url(), std::chrono::seconds(10));
        // Two rounds; each gives up the stalled connection, so the connection count equals the
        // round number.
        for (int i = 1; i <= 2; ++i) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(describe(b->execQuery("x")), "rows=1") << c.name;
            // Well under the 10 s limit, so the value was used without waiting for the rest of the
            // body.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
            // The stalled connection was given up; the next request opens another.
            EXPECT_EQ(server.connections(), i) << c.name;
        }
    }
}

TEST(HttpBackend, KeepsTheConnectionWhenTheBodyEndsWithTheValue) {
    // A value of over a megabyte: 1 << 20 is 1,048,576 bytes of "x".
    const std::string big = R"({"rows":[[")" + std::string(1 << 20, 'x') + R"("]]})";
    struct Case {
        const char* name;
        std::vector<std::string> sends;  // the body, written in these pieces
        std::string want;
    } cases[] = {
        {"value only", {R"({"rows":[[1]]})"}, "rows=1"},
        {"null", {"null"}, "rows=0"},
        {"white space after the value", {"{\"rows\":[[1],[2]]}\n \r\t"}, "rows=2"},
        {"value in pieces", {R"({"rows":[[1],)", R"([2],[)", R"(3]]})"}, "rows=3"},
        {"value ends in the last piece", {R"({"rows":[[1],[2)", "]]}\n"}, "rows=2"},
        {"a megabyte", {big}, "rows=1"},
    };
    for (const auto& c : cases) {
        std::string body;
        for (const auto& piece : c.sends)
            body += piece;
        RawServer server([&](int fd) {
            while (!RawServer::readRequest(fd).empty()) {
                const std::string whole = RawServer::answer(200, body);
                // Sends the whole answer up to its body, then the body in the case's pieces, 2 ms
                // apart.
                RawServer::send(fd, whole.substr(0, whole.size() - body.size()));
                for (const auto& piece : c.sends) {
                    RawServer::send(fd, piece);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
        });
        auto b = client(server.url());
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(describe(b->execQuery("x")), c.want) << c.name;
        // Five requests on one connection, so each body was seen to end with its value.
        EXPECT_EQ(server.connections(), 1) << c.name;
    }
}

// Chunked answers, after an interim 100 answer or not, in pieces that split chunk heads and
// values: the value is read whole, and the connection kept when the last chunk comes with
// the value's end.
TEST(HttpBackend, ChunkedAnswersKeepTheConnection) {
    // The chunk "5" carries {"row; the chunk D (13 in hex) carries the 13 bytes s":[[1],[2 and
    // ]]}, split across two pieces, with the extension ";x=y"; the size-0 chunk ends the body.
    const std::vector<std::string> pieces = {
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
        "5\r\n{\"row", "\r\nD;x=y\r\ns\":[[1],[2", "]]}\r\n0\r\n\r\n"};
    // With 0 the interim "HTTP/1.1 100 Continue" answer is sent first; with 1, substr(25) drops
    // exactly those 25 bytes.
    for (const std::size_t from : {0u, 1u}) {
        RawServer server([&](int fd) {
            while (!RawServer::readRequest(fd).empty()) {
                RawServer::send(fd, from == 0 ? pieces[0] : pieces[0].substr(25));
                for (std::size_t i = 1; i < pieces.size(); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    RawServer::send(fd, pieces[i]);
                }
            }
        });
        auto b = client(server.url());
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(describe(b->execQuery("x")), "rows=2") << from;
        // Four requests, one connection, with the interim answer or without it.
        EXPECT_EQ(server.connections(), 1) << from;
    }
}

}  // namespace
}  // namespace slt
