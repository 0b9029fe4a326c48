/*
 * Carries one HTTP exchange at a time over a TCP socket, optionally wrapped in OpenSSL TLS, with
 * every waiting step bounded by the caller's deadline and cut short when the interrupt descriptor
 * becomes readable. open resolves and connects, then either starts TLS or switches the plain
 * socket to blocking reads with a short receive timeout. send and receive then move bytes, and
 * close drops the socket and TLS session while the TLS context lives until destruction. The
 * awaiting_ flag links the calls: a plain send sets it so that the next receive first tries one
 * blocking recv, and close clears it. Failures are NetFailure values that netFailureText turns
 * into messages.
 */
#include "backend/http/http_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace slt {

const char* netFailureText(NetFailure f) {
    switch (f) {
        case NetFailure::Resolve:
            return "Couldn't resolve host name";
        case NetFailure::Connect:
            return "Couldn't connect to server";
        case NetFailure::Send:
            return "Failed sending data to the peer";
        case NetFailure::Receive:
            return "Failure when receiving data from the peer";
        case NetFailure::Timeout:
            return "Timeout was reached";
        case NetFailure::Interrupted:
            return "interrupted";
        case NetFailure::TlsConnect:
            return "SSL connect error";
        case NetFailure::TlsPeer:
            return "SSL peer certificate or SSH remote key was not OK";
        case NetFailure::Nothing:
            return "Server returned nothing (no headers, no data)";
        case NetFailure::Partial:
            return "Transferred a partial file";
        case NetFailure::BadAnswer:
            return "Weird server reply";
        case NetFailure::Unsupported:
            return "Unsupported protocol";
        case NetFailure::BadAddress:
            return "URL using bad/illegal format or missing URL";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown failure";
}

HttpConnection::~HttpConnection() {
    // The session is released before the context it was made from; the context is kept across open
    // calls and freed only here.
    close();
    if (tlsContext_ != nullptr) SSL_CTX_free(tlsContext_);
}

void HttpConnection::close() {
    // Can be called on a closed connection: each handle is reset after release, so nothing is
    // freed twice. Clearing awaiting_ keeps a later connection from taking the first-read path
    // before it has sent anything.
    if (tls_ != nullptr) SSL_free(tls_);
    tls_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    awaiting_ = false;
}

HttpConnection::Outcome<void> HttpConnection::wait(short events, Clock::time_point deadline) const {
    pollfd fds[2] = {{fd_, events, 0}, {interruptFd_, POLLIN, 0}};
    const nfds_t n = interruptFd_ >= 0 ? 2 : 1;
    for (;;) {
        // Rounded up so that a remainder under a millisecond still waits instead of reporting
        // Timeout early. Each pass recomputes what is left and polls for at most 60 seconds, so a
        // poll that times out loops back to this check.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected(NetFailure::Timeout);
        const int rc = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (rc < 0 && errno != EINTR) return std::unexpected(NetFailure::Receive);
        // The interrupt is checked before readiness, so it wins even when the socket became ready
        // in the same poll. EINTR and a poll timeout both fall through to another pass.
        if (n == 2 && fds[1].revents != 0) return std::unexpected(NetFailure::Interrupted);
        if (rc > 0) return {};
    }
}

HttpConnection::Outcome<void> HttpConnection::open(const Endpoint& to, Clock::time_point deadline) {
    // Any earlier socket is dropped first. On failure close runs again, so no half-made connection
    // (TCP up, TLS handshake failed) stays open.
    close();
    auto made = connectTcp(to, deadline);
    if (made) made = to.tls ? startTls(to, deadline) : waitInReads();
    if (!made) close();
    return made;
}

HttpConnection::Outcome<void> HttpConnection::connectTcp(const Endpoint& to,
                                                         Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(to.host.c_str(), to.port.c_str(), &hints, &found) != 0) {
        return std::unexpected(NetFailure::Resolve);
    }
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, ::freeaddrinfo);
    NetFailure why = NetFailure::Connect;
    // Each address in turn, as the resolver orders them.
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // Non-blocking, so that connect can be bounded by the deadline through wait.
        fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd_ < 0) continue;
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) return {};
        // EINPROGRESS means the result is learned from POLLOUT and then SO_ERROR.
        if (errno == EINPROGRESS) {
            auto ready = wait(POLLOUT, deadline);
            int err = 0;
            socklen_t len = sizeof err;
            if (ready && ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
                return {};
            }
            // Timeout and Interrupted end the search, since they would stop any further address
            // too. A poll error keeps Connect, and the next address is tried, as after a refused
            // connect.
            if (!ready && ready.error() != NetFailure::Receive) why = ready.error();
        }
        close();
        if (why != NetFailure::Connect) break;
    }
    return std::unexpected(why);
}

HttpConnection::Outcome<void> HttpConnection::waitInReads() {
    // Blocking reads with SO_RCVTIMEO let firstRead wait inside recv itself. All of kFirstWait
    // goes in the microseconds field with zero seconds, so it must stay under one second.
    const timeval limit{0, std::chrono::microseconds(kFirstWait).count()};
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        return std::unexpected(NetFailure::Connect);
    }
    return {};
}

HttpConnection::Outcome<void> HttpConnection::startTls(const Endpoint& to,
                                                       Clock::time_point deadline) {
    if (tlsContext_ == nullptr) {
        tlsContext_ = SSL_CTX_new(TLS_client_method());
        if (tlsContext_ == nullptr) return std::unexpected(NetFailure::TlsConnect);
        SSL_CTX_set_default_verify_paths(tlsContext_);
        // The handshake fails unless the server's chain verifies against the default trust paths.
        SSL_CTX_set_verify(tlsContext_, SSL_VERIFY_PEER, nullptr);
        // SSL_write may then report only part of a buffer as written; send's loop resumes at that
        // point.
        SSL_CTX_set_mode(tlsContext_, SSL_MODE_ENABLE_PARTIAL_WRITE);
        // A server that closes a kept connection without a TLS goodbye: an end like any other.
        SSL_CTX_set_options(tlsContext_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    }
    tls_ = SSL_new(tlsContext_);
    if (tls_ == nullptr || SSL_set_fd(tls_, fd_) != 1) {
        return std::unexpected(NetFailure::TlsConnect);
    }
    // The certificate must name the host: an address as such, a name through SNI as well.
    in6_addr ip{};
    // in6_addr is large enough for either family's result; only whether the host parses matters.
    const bool literal = ::inet_pton(AF_INET, to.host.c_str(), &ip) == 1 ||
                         ::inet_pton(AF_INET6, to.host.c_str(), &ip) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(tls_);
    if (literal) {
        X509_VERIFY_PARAM_set1_ip_asc(param, to.host.c_str());
    } else {
        SSL_set_tlsext_host_name(tls_, to.host.c_str());
        X509_VERIFY_PARAM_set1_host(param, to.host.c_str(), 0);
    }
    for (;;) {
        const int rc = SSL_connect(tls_);
        if (rc == 1) return {};
        // A rejected certificate is told apart from other handshake failures. Otherwise WANT_READ
        // or WANT_WRITE waits on the non-blocking socket and the handshake is retried.
        if (SSL_get_verify_result(tls_) != X509_V_OK) {
            return std::unexpected(NetFailure::TlsPeer);
        }
        if (auto w = tlsWait(rc, NetFailure::TlsConnect, deadline); !w) return w;
    }
}

HttpConnection::Outcome<void> HttpConnection::tlsWait(int rc, NetFailure otherwise,
                                                      Clock::time_point deadline) {
    switch (SSL_get_error(tls_, rc)) {
        case SSL_ERROR_WANT_READ:
            return wait(POLLIN, deadline);
        case SSL_ERROR_WANT_WRITE:
            return wait(POLLOUT, deadline);
        default:
            return std::unexpected(otherwise);
    }
}

HttpConnection::Outcome<void> HttpConnection::send(std::string_view head, std::string_view body,
                                                   Clock::time_point deadline) {
    if (tls_ == nullptr) return sendPlain(head, body, deadline);
    // Head and body are copied into one buffer so that SSL_write sees a single stream. Each call
    // is capped at 2^30 bytes to fit its int length.
    tlsOut_.assign(head);
    tlsOut_.append(body);
    std::size_t done = 0;
    while (done < tlsOut_.size()) {
        const int rc =
            SSL_write(tls_, tlsOut_.data() + done,
                      static_cast<int>(std::min<std::size_t>(tlsOut_.size() - done, 1 << 30)));
        if (rc > 0) {
            done += static_cast<std::size_t>(rc);
        } else if (auto w = tlsWait(rc, NetFailure::Send, deadline); !w) {
            return std::unexpected(w.error());
        }
    }
    return {};
}

HttpConnection::Outcome<void> HttpConnection::sendPlain(std::string_view head,
                                                        std::string_view body,
                                                        Clock::time_point deadline) {
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                      {const_cast<char*>(body.data()), body.size()}};
    std::size_t first = 0;
    while (first < 2) {
        msghdr msg{};
        msg.msg_iov = parts + first;
        msg.msg_iovlen = 2 - first;
        // MSG_NOSIGNAL makes a closed peer give EPIPE, a Send failure, instead of SIGPIPE.
        // MSG_DONTWAIT is needed because waitInReads left the socket blocking.
        const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(NetFailure::Send);
            if (auto w = wait(POLLOUT, deadline); !w) return w;
            continue;
        }
        // Past what was written.
        auto left = static_cast<std::size_t>(n);
        // Example: a 100-byte head, a 50-byte body and n = 120 skip the head with 20 left, so the
        // body part starts 20 bytes in with 30 to go. An empty body is skipped at once.
        while (first < 2 && left >= parts[first].iov_len) {
            left -= parts[first].iov_len;
            ++first;
        }
        if (first < 2) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    // Only the plain path sets this, so firstRead never runs over TLS.
    awaiting_ = true;
    return {};
}

std::optional<HttpConnection::Outcome<std::size_t>> HttpConnection::firstRead(
    char* to, std::size_t room, Clock::time_point deadline) {
    if (!awaiting_) return std::nullopt;
    awaiting_ = false;
    // A wait that could run past the deadline is left to the poll.
    if (deadline - Clock::now() <= kFirstWait) return std::nullopt;
    // At most once per send, since the flag was cleared above. EAGAIN from the receive timeout
    // falls back to the poll loop in receive, and 0 reports a closed peer.
    const ssize_t n = ::recv(fd_, to, room, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
    return std::unexpected(NetFailure::Receive);
}

HttpConnection::Outcome<std::size_t> HttpConnection::receive(char* to, std::size_t room,
                                                             Clock::time_point deadline) {
    if (tls_ != nullptr) {
        for (;;) {
            const int rc =
                SSL_read(tls_, to, static_cast<int>(std::min<std::size_t>(room, 1 << 30)));
            if (rc > 0) return static_cast<std::size_t>(rc);
            // With SSL_OP_IGNORE_UNEXPECTED_EOF set, an end without a TLS goodbye also comes back
            // as ZERO_RETURN, so both report 0, the closed-connection result.
            if (SSL_get_error(tls_, rc) == SSL_ERROR_ZERO_RETURN) return 0;
            if (auto w = tlsWait(rc, NetFailure::Receive, deadline); !w) {
                return std::unexpected(w.error());
            }
        }
    }
    if (auto got = firstRead(to, room, deadline)) return *got;
    for (;;) {
        if (auto w = wait(POLLIN, deadline); !w) return std::unexpected(w.error());
        // Non-blocking because the socket itself blocks after waitInReads. EAGAIN after a
        // readiness report polls again.
        const ssize_t n = ::recv(fd_, to, room, MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return std::unexpected(NetFailure::Receive);
        }
    }
}

}  // namespace slt
