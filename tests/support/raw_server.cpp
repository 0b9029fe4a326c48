/*
 * A bare HTTP server on a loopback port the system picks, for tests that control every byte of
 * each answer. One thread accepts connections and gives each a worker thread that runs the handler
 * on the socket and then shuts it down. Handlers read with readRequest, write with send and build
 * replies with answer. The destructor stops accepting, shuts down every socket so blocked handlers
 * return, and joins all threads before closing any descriptor.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace slt::testing {

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname reads it back into port_.
    a.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        throw std::runtime_error("raw server: bind/listen failed");
    }
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptThread_ = std::thread([this] {
        while (!stopping_) {
            pollfd p{listenFd_, POLLIN, 0};
            // The 50 ms poll lets the loop see stopping_ within that time instead of blocking in
            // accept, which would stall the destructor's join.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            std::lock_guard<std::mutex> lock(mu_);
            fds_.push_back(fd);
            workers_.emplace_back([this, fd] {
                handler_(fd);
                ::shutdown(fd, SHUT_RDWR);
            });
        }
    });
}

RawServer::~RawServer() {
    stopping_ = true;
    acceptThread_.join();
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (int fd : fds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_)
        t.join();
    // Descriptors are closed only after every worker has joined, so no handler can touch a number
    // the system has reused.
    for (int fd : fds_)
        ::close(fd);
    ::close(listenFd_);
}

std::string RawServer::readRequest(int fd) {
    std::string buf;
    char tmp[4096];
    std::size_t headerEnd = std::string::npos;
    std::size_t need = 0;
    for (;;) {
        if (headerEnd == std::string::npos) {
            headerEnd = buf.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                headerEnd += 4;
                std::size_t cl = 0;
                const std::string head = buf.substr(0, headerEnd);
                for (const char* key : {"Content-Length:", "content-length:"}) {
                    const auto p = head.find(key);
                    // Only these two spellings match; both keys are 15 characters, and stoul skips
                    // the spaces after them. Without the header the body counts as empty.
                    if (p != std::string::npos) cl = std::stoul(head.substr(p + 15));
                }
                need = headerEnd + cl;
            }
        }
        // Bytes read past header plus body are dropped.
        if (headerEnd != std::string::npos && buf.size() >= need) return buf.substr(0, need);
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        // A peer that closes or fails before the request is complete yields an empty string.
        if (n <= 0) return {};
        buf.append(tmp, static_cast<std::size_t>(n));
    }
}

void RawServer::send(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; on any error the rest is dropped
        // silently.
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

std::string RawServer::answer(int status, const std::string& body, const std::string& contentType) {
    // The reason phrase is always "X", whatever the status.
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace slt::testing
