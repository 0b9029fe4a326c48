// slt-nullserver: answers every HTTP request at once with one fixed JSON body, without
// looking at the SQL text. The benchmarks use it to measure what the HTTP client side costs
// when the server costs (almost) nothing.
//
//   slt-nullserver [--port N] [--body JSON]
//
// One thread, epoll, non-blocking sockets with TCP_NODELAY, HTTP/1.1 keep-alive (and
// pipelined requests). Every request (any method, any path) is answered with status 200 and
// the body; "Connection: close" in a request closes the connection after its answer.
// Prints "listening on 127.0.0.1:<port>" once the socket listens; on SIGTERM or SIGINT,
// prints how many connections it accepted and how many requests it answered to standard
// error, and ends with status 0.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// Default body: one INTEGER column named a and one row holding 1.
constexpr std::string_view kDefaultBody =
    R"({"columns":[{"name":"a","type":"INTEGER"}],"rows":[[1]]})";
// Largest number of buffered bytes allowed without a complete head. Past it the connection gets a
// 400 and is closed.
constexpr std::size_t kMaxHeader = 64 * 1024;

// Set only by the signal handler and read at the top of each pass of the event loop.
volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
}

// Per-connection buffers. Incoming bytes before inPos have already been answered. Outgoing bytes
// before outPos have already been written. wantWrite mirrors whether EPOLLOUT is currently
// registered for fd.
struct Conn {
    int fd = -1;
    std::string in;
    std::size_t inPos = 0;  // start of the first request not answered yet
    std::string out;
    std::size_t outPos = 0;
    bool closeAfterWrite = false;
    bool wantWrite = false;
};

// ASCII-only lowering, enough for header names and tokens.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Strips spaces and tabs from both ends and also a trailing CR.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Tries each offset of hay in turn, so "Keep-Alive" matches "keep-alive" anywhere inside a
// comma-separated Connection value.
bool containsFold(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        if (equalFold(hay.substr(i, needle.size()), needle)) return true;
    }
    return false;
}

// What the head of one request says about the body that follows and the connection.
struct Head {
    std::size_t contentLength = 0;
    bool close = false;
    bool bad = false;
};

// The head passed in ends before the blank line. A request line ending in HTTP/1.0 starts out as
// close. Header lines split at their first colon, and lines without a colon are skipped. If
// Content-Length appears twice, the last one wins.
Head parseHead(std::string_view head) {
    Head h;
    const std::size_t firstEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, firstEnd);
    if (requestLine.ends_with("HTTP/1.0")) h.close = true;
    // Without any CRLF the head is the request line alone, and no headers are read.
    std::size_t pos = firstEnd == std::string_view::npos ? head.size() : firstEnd + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(pos, end - pos);
        // This may step past the end of head, which simply ends the loop.
        pos = end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        if (equalFold(name, "content-length")) {
            const auto r =
                std::from_chars(value.data(), value.data() + value.size(), h.contentLength);
            // The whole value must be digits. For example, "12abc" stops parsing at 'a' and ""
            // fails outright; both make the head bad, and so does a value too large for size_t.
            if (r.ec != std::errc() || r.ptr != value.data() + value.size()) h.bad = true;
        } else if (equalFold(name, "transfer-encoding")) {
            h.bad = true;  // chunked request bodies are not needed by any client here
        } else if (equalFold(name, "connection")) {
            // keep-alive is tested second, so "close, keep-alive" leaves the connection open.
            if (containsFold(value, "close")) h.close = true;
            if (containsFold(value, "keep-alive")) h.close = false;
        }
    }
    return h;
}

class Server {
  public:
    // Both answers are built once. The 400 body "bad request" is 11 bytes, matching its
    // Content-Length.
    Server(int listenFd, std::string body) : listenFd_(listenFd) {
        okAnswer_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
        badAnswer_ =
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n"
            "Connection: close\r\n\r\nbad request";
    }

    // Single-threaded, level-triggered loop. The listening socket yields new connections; each
    // other ready descriptor is read and then flushed. It returns 0 once a stop signal sets the
    // flag and interrupts epoll_wait.
    int run() {
        ep_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (ep_ < 0) return fail("epoll_create1");
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listenFd_;
        if (::epoll_ctl(ep_, EPOLL_CTL_ADD, listenFd_, &ev) != 0) return fail("epoll_ctl");
        epoll_event events[64];
        while (stopRequested == 0) {
            const int n = ::epoll_wait(ep_, events, 64, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail("epoll_wait");
            }
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listenFd_) {
                    acceptAll();
                    continue;
                }
                const auto it = conns_.find(fd);
                // An event for a descriptor without a connection entry is ignored.
                if (it == conns_.end()) continue;
                Conn& c = *it->second;
                bool alive = true;
                // Hang-up and error events also go through readFrom, where the read returns 0 or
                // fails and the connection is dropped.
                if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) alive = readFrom(c);
                if (alive && (events[i].events & EPOLLOUT) != 0) alive = flush(c);
                if (!alive) drop(fd);
            }
        }
        std::fprintf(stderr, "slt-nullserver: connections %llu requests %llu\n",
                     static_cast<unsigned long long>(accepted_),
                     static_cast<unsigned long long>(answered_));
        return 0;
    }

  private:
    static int fail(const char* what) {
        std::fprintf(stderr, "slt-nullserver: %s: %s\n", what, std::strerror(errno));
        return 1;
    }

    // The listening socket is non-blocking, so this loop takes every pending connection and ends
    // when accept4 fails. A connection that cannot be registered with epoll is closed and not
    // counted.
    void acceptAll() {
        for (;;) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;  // EAGAIN, or a connection gone before it was taken
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            if (::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) {
                ::close(fd);
                continue;
            }
            auto c = std::make_unique<Conn>();
            c->fd = fd;
            conns_.emplace(fd, std::move(c));
            ++accepted_;
        }
    }

    // Removing the Conn destroys it, so no reference to it may be used after this call.
    void drop(int fd) {
        ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        conns_.erase(fd);
    }

    // Reads what is there, answers every complete request, and writes the answers.
    // False when the connection is to be closed.
    bool readFrom(Conn& c) {
        // Reads until a short read or EAGAIN. A short read means the socket was drained for now,
        // and level-triggered epoll reports any later data again. End of file or any other error
        // closes the connection.
        char buf[16384];
        for (;;) {
            const ssize_t r = ::read(c.fd, buf, sizeof buf);
            if (r > 0) {
                c.in.append(buf, static_cast<std::size_t>(r));
                if (static_cast<std::size_t>(r) < sizeof buf) break;
                continue;
            }
            if (r == 0) return false;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        // Answers each complete request in order, which also serves pipelined requests. Once a
        // request asks to close, later bytes are ignored. Example: a head whose blank line starts
        // at offset 96 with Content-Length 20 consumes 96 + 4 + 20 = 120 bytes.
        while (!c.closeAfterWrite) {
            const std::string_view pending = std::string_view(c.in).substr(c.inPos);
            const std::size_t headEnd = pending.find("\r\n\r\n");
            if (headEnd == std::string_view::npos) {
                if (pending.size() > kMaxHeader) {
                    c.out += badAnswer_;
                    c.closeAfterWrite = true;
                }
                break;
            }
            const Head h = parseHead(pending.substr(0, headEnd));
            if (h.bad) {
                c.out += badAnswer_;
                c.closeAfterWrite = true;
                break;
            }
            const std::size_t total = headEnd + 4 + h.contentLength;
            if (pending.size() < total) break;
            c.inPos += total;
            c.out += okAnswer_;
            ++answered_;
            if (h.close) c.closeAfterWrite = true;
        }
        // Compacts the input buffer: clears it when everything was consumed, and erases the prefix
        // once more than half is consumed. With 1000 bytes buffered, inPos 600 erases, while inPos
        // 400 keeps the offset.
        if (c.inPos == c.in.size()) {
            c.in.clear();
            c.inPos = 0;
        } else if (c.inPos > 0 && c.inPos * 2 > c.in.size()) {
            c.in.erase(0, c.inPos);
            c.inPos = 0;
        }
        return flush(c);
    }

    // Writes until the buffer is empty. On EAGAIN it arms EPOLLOUT and keeps the connection; a
    // zero write or other error closes it. When done it disarms EPOLLOUT and returns false for a
    // closing connection, so it is dropped only after its last answer went out.
    bool flush(Conn& c) {
        while (c.outPos < c.out.size()) {
            const ssize_t w = ::write(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos);
            if (w > 0) {
                c.outPos += static_cast<std::size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                watchWrite(c, true);
                return true;
            }
            return false;
        }
        c.out.clear();
        c.outPos = 0;
        watchWrite(c, false);
        return !c.closeAfterWrite;
    }

    // The wantWrite cache skips epoll_ctl when the interest set would not change.
    void watchWrite(Conn& c, bool on) {
        if (c.wantWrite == on) return;
        c.wantWrite = on;
        epoll_event ev{};
        ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
        ev.data.fd = c.fd;
        ::epoll_ctl(ep_, EPOLL_CTL_MOD, c.fd, &ev);
    }

    int listenFd_;
    int ep_ = -1;
    std::string okAnswer_;
    std::string badAnswer_;
    std::unordered_map<int, std::unique_ptr<Conn>> conns_;
    // Counters printed to standard error when the loop stops.
    std::uint64_t accepted_ = 0;
    std::uint64_t answered_ = 0;
};

// Help requested with status 0 goes to standard output; usage after an error goes to standard
// error.
int usage(const char* program, int status) {
    std::fprintf(status == 0 ? stdout : stderr,
                 "usage: %s [--port N] [--body JSON]\n"
                 "\n"
                 "Answers every HTTP request on 127.0.0.1 at once with status 200 and one fixed\n"
                 "JSON body.\n"
                 "\n"
                 "  --port N     TCP port to listen on; 0 picks a free one (default 0)\n"
                 "  --body JSON  the body of every answer (default %s)\n",
                 program, std::string(kDefaultBody).c_str());
    return status;
}

}  // namespace

// --port and --body each need a following value. Without one, the argument falls through to the
// unknown-argument error. Port 0 lets the kernel choose, and the chosen port is read back with
// getsockname before printing.
int main(int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "slt-nullserver";
    int port = 0;
    std::string body(kDefaultBody);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") return usage(program, 0);
        if ((arg == "--port" || arg == "--body") && i + 1 < argc) {
            const std::string_view value = argv[++i];
            if (arg == "--body") {
                body = value;
                continue;
            }
            const auto r = std::from_chars(value.data(), value.data() + value.size(), port);
            if (r.ec != std::errc() || r.ptr != value.data() + value.size() || port < 0 ||
                port > 65535) {
                std::fprintf(stderr, "%s: invalid port: %s\n", program, argv[i]);
                return 2;
            }
            continue;
        }
        std::fprintf(stderr, "%s: unknown or incomplete argument: %s\n", program, argv[i]);
        return usage(program, 2);
    }
    ::signal(SIGPIPE, SIG_IGN);
    // No SA_RESTART: a stop signal interrupts epoll_wait, and the loop looks at the flag.
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);

    // Non-blocking, so acceptAll's loop ends with EAGAIN instead of blocking.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("slt-nullserver: socket");
        return 1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Listens on the loopback address only.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 128) != 0) {
        std::fprintf(stderr, "slt-nullserver: cannot listen on 127.0.0.1:%d: %s\n", port,
                     std::strerror(errno));
        return 1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("listening on 127.0.0.1:%d\n", ntohs(addr.sin_port));
    // Flushed at once so a process reading this output through a pipe sees the listening line
    // before any requests are made.
    std::fflush(stdout);
    // From here the Server owns the listening descriptor and the body.
    return Server(fd, std::move(body)).run();
}
