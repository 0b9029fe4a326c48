// slt-refserver: a small query server over one embedded SQLite database, speaking the
// server's HTTP query protocol. Tests, the demo and the benchmarks run the runner
// against it.
//
//   POST /query  {"sql":"..."}
//     200 {"columns":[{"name":..,"type":..},..],"rows":[[..],..]}   success
//     200 {"error":{"code":"SQLITE_...","message":".."}}            the SQL text failed
//     400 {"error":{"code":"BAD_REQUEST","message":".."}}           the body is not such an object
//   GET /health  200 "ok"
//
// A failing SQL text is answered with status 200: the request itself was fine and the
// failure is reported in the body, where clients look for it.
//
// SIGINT or SIGTERM stops the server: a statement that is running is interrupted, the
// requests in flight are answered with {"error":{"code":"SQLITE_INTERRUPT",...}}, and the
// process exits with status 0.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "database.h"
#include "options.h"

namespace slt::refserver {
namespace {

constexpr const char* kJson = "application/json";

void badRequest(httplib::Response& res, const std::string& message) {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartObject();
    w.Key("error");
    w.StartObject();
    w.Key("code");
    w.String("BAD_REQUEST");
    w.Key("message");
    w.String(message.data(), static_cast<rapidjson::SizeType>(message.size()));
    w.EndObject();
    w.EndObject();
    res.status = 400;
    res.set_content(buf.GetString(), buf.GetSize(), kJson);
}

void handleQuery(Database& db, const httplib::Request& req, httplib::Response& res) {
    // A request body is small: parse it into memory on the stack rather than the default
    // 64 KiB heap chunk (larger bodies still spill to the heap).
    char chunk[4096];
    rapidjson::MemoryPoolAllocator<> pool(chunk, sizeof chunk);
    rapidjson::Document doc(&pool);
    doc.Parse(req.body.data(), req.body.size());
    if (doc.HasParseError()) {
        badRequest(res, std::string("invalid JSON at offset ") +
                            std::to_string(doc.GetErrorOffset()) + ": " +
                            rapidjson::GetParseError_En(doc.GetParseError()));
        return;
    }
    if (!doc.IsObject()) {
        badRequest(res, "the body must be a JSON object with a string member \"sql\"");
        return;
    }
    const auto sql = std::as_const(doc).FindMember("sql");
    if (sql == std::as_const(doc).MemberEnd() || !sql->value.IsString()) {
        badRequest(res, "the body must be a JSON object with a string member \"sql\"");
        return;
    }
    std::string out;
    db.execute(std::string_view(sql->value.GetString(), sql->value.GetStringLength()), out);
    res.status = 200;
    res.body = std::move(out);
    res.set_header("Content-Type", kJson);
}

// The clients whose request is being answered, by address and port: from the moment their
// request reaches its handler until the answer has been written.
class Answering {
  public:
    void add(const std::string& addr, int port) {
        std::lock_guard<std::mutex> lock(mu_);
        peers_.emplace(addr, port);
    }
    void remove(const std::string& addr, int port) {
        std::lock_guard<std::mutex> lock(mu_);
        if (const auto it = peers_.find({addr, port}); it != peers_.end()) peers_.erase(it);
    }
    bool contains(const std::string& addr, int port) const {
        std::lock_guard<std::mutex> lock(mu_);
        return peers_.contains({addr, port});
    }

  private:
    mutable std::mutex mu_;
    std::multiset<std::pair<std::string, int>> peers_;
};

void configure(httplib::Server& server, Database& db, Answering& answering) {
    // The runner keeps one connection open for a whole run of many thousand requests.
    server.set_keep_alive_max_count(1000000);
    server.set_keep_alive_timeout(120);
    server.set_read_timeout(60);
    server.set_write_timeout(60);
    server.set_tcp_nodelay(true);  // accepted sockets inherit it from the listening one
    // Each open keep-alive connection holds a worker; leave room for several clients.
    const unsigned workers = std::max(16u, std::thread::hardware_concurrency());
    server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };

    server.Post("/query", [&db, &answering](const httplib::Request& req, httplib::Response& res) {
        answering.add(req.remote_addr, req.remote_port);
        handleQuery(db, req, res);
    });
    // Called once the answer is written.
    server.set_logger([&answering](const httplib::Request& req, const httplib::Response&) {
        answering.remove(req.remote_addr, req.remote_port);
    });
    server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
}

// The address and port of the peer of socket `fd`; a port of -1 when it has none.
std::pair<std::string, int> peerOf(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    char text[INET6_ADDRSTRLEN] = "";
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {"", -1};
    if (addr.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        return {text, ntohs(a.sin_port)};
    }
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    return {text, ntohs(a.sin6_port)};
}

// Ends the reading side of every TCP connection that the process holds, except those whose
// answer is still to be written (the server would see the connection as gone and drop the
// answer; after it, the worker leaves a stopped server's connection by itself). A worker
// waiting for the next request on an idle keep-alive connection only looks at that
// connection, not at the server's state, so without this a stop would wait for the
// keep-alive timeout.
void shutDownConnectionReads(const Answering& answering) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        const int fd = std::atoi(it->path().filename().c_str());
        if (fd <= 2) continue;
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
        if (addr.ss_family != AF_INET && addr.ss_family != AF_INET6) continue;
        const auto [peer, port] = peerOf(fd);
        if (port >= 0 && answering.contains(peer, port)) continue;
        ::shutdown(fd, SHUT_RD);
    }
}

// Blocks SIGINT and SIGTERM; called before any thread starts, so that every thread inherits
// the mask and only the thread that waits for them receives them.
sigset_t blockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

// Binds the loopback port asked for (0: any free one); the port bound, or -1.
int bindLoopback(httplib::Server& server, int port) {
    if (port == 0) return server.bind_to_any_port("127.0.0.1");
    return server.bind_to_port("127.0.0.1", port) ? port : -1;
}

int serve(const Options& opts) {
    const sigset_t stopSignals = blockStopSignals();
    ::signal(SIGPIPE, SIG_IGN);

    std::string error;
    const auto db = Database::open(opts.dbPath, error);
    if (!db) {
        std::fprintf(stderr, "slt-refserver: cannot open database %s: %s\n", opts.dbPath.c_str(),
                     error.c_str());
        return 1;
    }

    httplib::Server server;
    Answering answering;
    configure(server, *db, answering);
    const int port = bindLoopback(server, opts.port);
    if (port <= 0) {
        std::fprintf(stderr, "slt-refserver: cannot listen on 127.0.0.1:%d\n", opts.port);
        return 1;
    }
    // The socket listens already: connections made from now on wait to be accepted.
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);

    std::atomic<bool> signalled{false};
    std::atomic<bool> listenEnded{false};
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        if (listenEnded) return;  // woken by the main thread below
        signalled = true;
        // A long statement would hold its worker, and with it the stop, until it ends: stop
        // it, and answer the requests in flight or still queued with an error.
        db->interrupt();
        // A signal may come before the accept loop has started; stop() only acts on a
        // running server.
        while (!listenEnded && !server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        server.stop();
        // Repeat until the server has let go of its workers: a connection accepted just
        // before the stop may be handed to a worker after a sweep.
        while (!listenEnded) {
            shutDownConnectionReads(answering);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    const bool ok = server.listen_after_bind();
    listenEnded = true;
    if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    if (!ok && !signalled) {
        std::fprintf(stderr, "slt-refserver: the server stopped on an error\n");
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace slt::refserver

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const auto parsed = slt::refserver::parseOptions(args);
    if (!parsed.options) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.exitStatus;
    }
    return slt::refserver::serve(*parsed.options);
}
