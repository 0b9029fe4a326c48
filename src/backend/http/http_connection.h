#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace slt {

// Why a connection could not carry an exchange; `netFailureText` gives the words failures
// are reported with.
enum class NetFailure {
    Resolve,
    Connect,
    Send,
    Receive,
    Timeout,
    Interrupted,
    TlsConnect,
    TlsPeer,
    Nothing,      // closed before a byte of the answer
    Partial,      // closed before the announced end of the body
    BadAnswer,    // not an HTTP/1.1 answer
    Unsupported,  // an address of another protocol
    BadAddress,
};
const char* netFailureText(NetFailure f);

struct Endpoint {
    std::string host;  // a name or an address, without brackets
    std::string port;
    bool tls = false;
};

// One client connection over TCP, plain or with TLS. Every wait is one poll of the socket and
// of the interrupt descriptor (when given), bounded by a deadline, but for the first read of
// an answer over plain TCP: that read itself waits, for at most `kFirstWait`, so that an
// answer that comes at once costs one write and one read. An interrupt is seen within that
// time.
class HttpConnection {
  public:
    using Clock = std::chrono::steady_clock;
    template <class T>
    using Outcome = std::expected<T, NetFailure>;

    static constexpr std::chrono::milliseconds kFirstWait{10};

    explicit HttpConnection(int interruptFd) : interruptFd_(interruptFd) {}
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    Outcome<void> open(const Endpoint& to, Clock::time_point deadline);
    void close();

    // Writes both pieces, in order.
    Outcome<void> send(std::string_view head, std::string_view body, Clock::time_point deadline);
    // Reads what has arrived, waiting for it when nothing has; 0 when the peer closed.
    Outcome<std::size_t> receive(char* to, std::size_t room, Clock::time_point deadline);

  private:
    Outcome<void> wait(short events, Clock::time_point deadline) const;
    Outcome<void> connectTcp(const Endpoint& to, Clock::time_point deadline);
    Outcome<void> startTls(const Endpoint& to, Clock::time_point deadline);
    // What an OpenSSL call that returned `rc` asks for: a wait, or the failure `otherwise`.
    Outcome<void> tlsWait(int rc, NetFailure otherwise, Clock::time_point deadline);
    Outcome<void> sendPlain(std::string_view head, std::string_view body,
                            Clock::time_point deadline);
    // Lets reads of the plain socket wait (for at most `kFirstWait`); writes stay non-blocking.
    Outcome<void> waitInReads();
    // The first read after a request, when there is time for its wait: nothing when it found
    // nothing.
    std::optional<Outcome<std::size_t>> firstRead(char* to, std::size_t room,
                                                  Clock::time_point deadline);

    int interruptFd_ = -1;
    int fd_ = -1;
    SSL_CTX* tlsContext_ = nullptr;  // made for the first TLS connection, kept
    SSL* tls_ = nullptr;
    bool awaiting_ = false;  // a request went out; its answer has not been read from yet
    std::string tlsOut_;     // one record's worth of request, for TLS
};

}  // namespace slt
