#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace slt::testing {

// A bare TCP server on a free loopback port for answers no well-behaved HTTP server gives:
// each accepted connection is handed to `handler` on its own thread, which owns the socket
// (the server closes it when the handler returns).
class RawServer {
  public:
    using Handler = std::function<void(int fd)>;
    explicit RawServer(Handler handler);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_.load(); }

    // Reads one HTTP request (headers and a Content-Length body); empty when the peer closed.
    static std::string readRequest(int fd);
    // Writes all of `s`.
    static void send(int fd, const std::string& s);
    // A complete answer with the given status line text and body.
    static std::string answer(int status, const std::string& body,
                              const std::string& contentType = "application/json");

  private:
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;
    std::mutex mu_;
    std::vector<std::thread> workers_;
    std::vector<int> fds_;
    Handler handler_;
};

}  // namespace slt::testing
