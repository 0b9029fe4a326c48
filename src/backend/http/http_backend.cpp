#include "backend/http/http_backend.h"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>

#include <openssl/evp.h>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "backend/http/http_answer.h"
#include "backend/http/http_connection.h"
#include "backend/http/json_codec.h"

namespace slt {

// Where requests go, from the address given: only http and https are spoken.
struct HttpTarget {
    Endpoint endpoint;
    std::string head;  // the request up to the value of Content-Length
};

namespace {

using Clock = HttpConnection::Clock;
using Target = HttpTarget;

std::optional<std::string> urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* p = nullptr;
    if (curl_url_get(u, part, &p, flags) != CURLUE_OK) return std::nullopt;
    std::string s(p);
    curl_free(p);
    return s;
}

std::string basicCredentials(const std::string& user, const std::string& password) {
    const std::string plain = user + ":" + password;
    std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(plain.data()),
                                  static_cast<int>(plain.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The address split by libcurl's URL reader (an address without a scheme is taken as http);
// only http and https are spoken.
std::expected<Target, NetFailure> targetOf(const std::string& url) {
    const std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(),
                           CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK) {
        return std::unexpected(NetFailure::BadAddress);
    }
    auto scheme = urlPart(u.get(), CURLUPART_SCHEME);
    if (!scheme) return std::unexpected(NetFailure::BadAddress);
    for (char& c : *scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (*scheme != "http" && *scheme != "https") return std::unexpected(NetFailure::Unsupported);
    auto host = urlPart(u.get(), CURLUPART_HOST);
    auto port = urlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    auto path = urlPart(u.get(), CURLUPART_PATH);
    if (!host || !port || !path) return std::unexpected(NetFailure::BadAddress);
    Target t;
    t.endpoint.tls = *scheme == "https";
    t.endpoint.port = *port;
    const bool bracketed = host->size() >= 2 && host->front() == '[';
    t.endpoint.host = bracketed ? host->substr(1, host->size() - 2) : *host;
    const bool defaultPort = *port == (t.endpoint.tls ? "443" : "80");
    if (auto query = urlPart(u.get(), CURLUPART_QUERY)) *path += "?" + *query;
    t.head =
        "POST " + *path + " HTTP/1.1\r\nHost: " + *host + (defaultPort ? "" : ":" + *port) + "\r\n";
    if (auto user = urlPart(u.get(), CURLUPART_USER, CURLU_URLDECODE)) {
        const auto password = urlPart(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
        t.head += "Authorization: Basic " + basicCredentials(*user, password.value_or("")) + "\r\n";
    }
    t.head += "Content-Type: application/json\r\nContent-Length: ";
    return t;
}

}  // namespace

struct HttpBackend::Impl {
    explicit Impl(int interruptFd)
        : target(std::unexpected(NetFailure::BadAddress)), conn(interruptFd) {}

    // What one request and its answer came to on one connection.
    struct Exchange {
        std::optional<NetFailure> failure;
        bool answered = false;  // some of the answer's bytes arrived
        bool headerDone = false;
        int status = 0;
    };

    std::string url;
    std::expected<Target, NetFailure> target;
    std::chrono::milliseconds timeLimit{0};
    HttpConnection conn;
    std::string head;  // the request's head, for the text being sent
    std::string body;
    JsonValueScanner answer;
    std::optional<HttpAnswerParser> parser;
    std::array<char, 64 * 1024> in{};
    std::size_t held = 0;  // bytes at the front of `in` the parser has not taken yet

    Result<QueryResponse> exchange();
    Exchange roundTrip(Clock::time_point deadline);
    // Gives the parser what `in` holds; false when the answer is not HTTP.
    bool parse();
    Result<QueryResponse> judge(const Exchange& x);
    Error failed(NetFailure f) const { return Error("Post \"" + url + "\": " + netFailureText(f)); }
};

HttpBackend::HttpBackend() = default;
HttpBackend::~HttpBackend() = default;

Result<std::unique_ptr<HttpBackend>> HttpBackend::create(std::string baseURL,
                                                         std::chrono::milliseconds timeLimit,
                                                         int interruptFd) {
    std::unique_ptr<HttpBackend> b(new HttpBackend());
    b->impl_ = std::make_unique<Impl>(interruptFd);
    Impl& m = *b->impl_;
    m.url = std::move(baseURL) + "/query";
    m.target = targetOf(m.url);
    m.timeLimit = timeLimit;
    return b;
}

Result<QueryResponse> HttpBackend::execQuery(std::string_view sql) {
    Impl& m = *impl_;
    m.body.clear();
    appendQueryRequest(m.body, sql);
    return m.exchange();
}

Result<QueryResponse> HttpBackend::Impl::exchange() {
    if (!target) return std::unexpected(failed(target.error()));
    head.assign(target->head);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, body.size()).ptr;
    head.append(digits, end);
    head.append("\r\n\r\n");
    const auto deadline = Clock::now() + timeLimit;
    for (int attempt = 0;; ++attempt) {
        const bool reused = conn.isOpen();
        if (!reused) {
            if (auto opened = conn.open(target->endpoint, deadline); !opened) {
                return std::unexpected(failed(opened.error()));
            }
        }
        const Exchange x = roundTrip(deadline);
        // A kept connection the server closed meanwhile: once more on a new one.
        const bool lost = x.failure == NetFailure::Nothing || x.failure == NetFailure::Send ||
                          x.failure == NetFailure::Receive;
        if (reused && attempt == 0 && lost && !x.answered) continue;
        return judge(x);
    }
}

HttpBackend::Impl::Exchange HttpBackend::Impl::roundTrip(Clock::time_point deadline) {
    Exchange x;
    answer.reset();
    held = 0;
    parser.emplace(answer);
    bool keep = false;
    if (auto sent = conn.send(head, body, deadline); !sent) {
        x.failure = sent.error();
    } else {
        for (;;) {
            auto n = conn.receive(in.data() + held, in.size() - held, deadline);
            if (!n) {
                x.failure = n.error();
                break;
            }
            if (*n == 0) {  // the server closed the connection
                boost::beast::error_code ec;
                if (parser->got_some()) parser->put_eof(ec);
                if (!parser->got_some())
                    x.failure = NetFailure::Nothing;
                else if (ec)
                    x.failure = NetFailure::Partial;
                break;
            }
            held += *n;
            if (!parse()) {
                x.failure = NetFailure::BadAnswer;
                break;
            }
            if (parser->is_done()) {
                keep = parser->keep_alive() && held == 0;
                break;
            }
            // The value is whole: the rest of the body is not waited for, and the connection
            // it would come on is given up.
            if (answer.complete()) break;
        }
    }
    x.answered = parser->got_some();
    x.headerDone = parser->is_header_done();
    x.status = parser->status();
    if (!keep) conn.close();
    return x;
}

bool HttpBackend::Impl::parse() {
    std::size_t used = 0;
    while (used < held && !parser->is_done()) {
        boost::beast::error_code ec;
        used += parser->put(boost::asio::buffer(in.data() + used, held - used), ec);
        if (ec == boost::beast::http::error::need_more) break;
        if (ec) return false;
        // An interim answer (100 Continue) comes before the real one.
        if (parser->is_done() && parser->status() / 100 == 1) parser.emplace(answer);
    }
    std::memmove(in.data(), in.data() + used, held - used);
    held -= used;
    // A head longer than the buffer is more than the parser takes.
    return held < in.size();
}

Result<QueryResponse> HttpBackend::Impl::judge(const Exchange& x) {
    if (x.failure == NetFailure::Interrupted) return std::unexpected(failed(*x.failure));
    // No answer arrived: the reason, naming the request.
    if (x.failure && !x.headerDone) return std::unexpected(failed(*x.failure));
    answer.finish();
    auto resp = decodeQueryResponse(answer);
    const bool failedStatus = x.status < 200 || x.status > 299;
    // A server that failed says why in the answer's error; without one, the exchange failed.
    if (resp && failedStatus && !resp->Error) {
        return std::unexpected(
            Error("status " + std::to_string(x.status) + " without an error in the answer"));
    }
    if (resp) return resp;
    // The answer broke off while its body was read, or it is not an answer of this protocol.
    Error why = x.failure ? Error(netFailureText(*x.failure)) : std::move(resp.error());
    // A status other than 2xx tells more than the body (a wrong address, a proxy's page).
    if (failedStatus) why = Error(why.text() + " (status " + std::to_string(x.status) + ")");
    return std::unexpected(Error::wrap("decode response", std::move(why)));
}

}  // namespace slt
