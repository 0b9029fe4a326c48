#include "backend/http/http_backend.h"

#include <curl/curl.h>

#include "backend/http/json_codec.h"

namespace slt {

struct HttpBackend::Impl {
    CURLM* multi = nullptr;  // keeps the connection between exchanges
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    int interruptFd = -1;
    std::string url;
    std::string body;
    JsonValueScanner answer;
    curl_off_t received = 0;  // bytes of the answer's body so far
    bool headersSeen = false;
    bool stoppedEarly = false;  // the answer's value was whole before its body ended

    ~Impl() {
        if (curl != nullptr) curl_easy_cleanup(curl);
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (headers != nullptr) curl_slist_free_all(headers);
    }

    // Keeps the body's first JSON value and nothing after it. Once the value is whole, a body
    // that still has bytes to come (more than announced so far, or no length announced) is
    // cut off rather than waited for; that connection is dropped. A body that ends with its
    // value, perhaps with white space after it, ends the exchange normally and keeps the
    // connection for the next request.
    static std::size_t onData(char* p, std::size_t size, std::size_t n, void* self) {
        Impl& m = *static_cast<Impl*>(self);
        const std::size_t len = size * n;
        m.received += static_cast<curl_off_t>(len);
        m.answer.feed(std::string_view(p, len));
        if (!m.answer.complete()) return len;
        curl_off_t announced = -1;
        curl_easy_getinfo(m.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced >= 0 && m.received >= announced) return len;
        m.stoppedEarly = true;
        return 0;  // ends the transfer
    }

    static std::size_t onHeader(char*, std::size_t size, std::size_t n, void* self) {
        static_cast<Impl*>(self)->headersSeen = true;
        return size * n;
    }

    Result<QueryResponse> exchange();
    // Runs the transfer; false when the interrupt came first.
    bool perform(CURLcode& rc);
};

HttpBackend::HttpBackend() : impl_(std::make_unique<Impl>()) {}
HttpBackend::~HttpBackend() = default;

Result<std::unique_ptr<HttpBackend>> HttpBackend::create(std::string baseURL,
                                                         std::chrono::milliseconds timeLimit,
                                                         int interruptFd) {
    std::unique_ptr<HttpBackend> b(new HttpBackend());
    Impl& m = *b->impl_;
    m.url = std::move(baseURL) + "/query";
    m.interruptFd = interruptFd;
    m.curl = curl_easy_init();
    m.multi = curl_multi_init();
    if (m.curl == nullptr || m.multi == nullptr) {
        return std::unexpected(Error("cannot create the HTTP client"));
    }
    m.headers = curl_slist_append(m.headers, "Content-Type: application/json");
    m.headers = curl_slist_append(m.headers, "Expect:");
    m.headers = curl_slist_append(m.headers, "Accept:");
    CURL* c = m.curl;
    curl_easy_setopt(c, CURLOPT_URL, m.url.c_str());
    // Only HTTP servers answer queries: no local files or other protocols, also not through
    // a redirect.
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS,
                     static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, m.headers);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    // Settings come from the command line only: no proxy from the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &m);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &m);
    return b;
}

Result<QueryResponse> HttpBackend::execQuery(std::string_view sql) {
    Impl& m = *impl_;
    m.body.clear();
    appendQueryRequest(m.body, sql);
    return m.exchange();
}

Result<QueryResponse> HttpBackend::Impl::exchange() {
    answer.reset();
    received = 0;
    headersSeen = false;
    stoppedEarly = false;
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    CURLcode rc = CURLE_OK;
    if (!perform(rc)) return std::unexpected(Error("Post \"" + url + "\": interrupted"));
    const bool bodyEnded = rc == CURLE_OK || stoppedEarly;
    if (!bodyEnded && !headersSeen) {
        // No answer arrived: the client's reason, naming the request.
        return std::unexpected(Error("Post \"" + url + "\": " + curl_easy_strerror(rc)));
    }
    answer.finish();
    auto resp = decodeQueryResponse(answer);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const bool failedStatus = status != 0 && (status < 200 || status > 299);
    // A server that failed says why in the answer's error; without one, the exchange failed.
    if (resp && failedStatus && !resp->Error) {
        return std::unexpected(
            Error("status " + std::to_string(status) + " without an error in the answer"));
    }
    if (resp) return resp;
    // The answer broke off while its body was read, or it is not an answer of this protocol.
    Error why = bodyEnded ? std::move(resp.error()) : Error(curl_easy_strerror(rc));
    // A status other than 2xx tells more than the body (a wrong address, a proxy's page).
    if (failedStatus) why = Error(why.text() + " (status " + std::to_string(status) + ")");
    return std::unexpected(Error::wrap("decode response", std::move(why)));
}

bool HttpBackend::Impl::perform(CURLcode& rc) {
    curl_multi_add_handle(multi, curl);
    bool done = false;
    bool interrupted = false;
    while (!done && !interrupted) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                rc = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        // Waits for the transfer, and for the interrupt.
        curl_waitfd wake{interruptFd, CURL_WAIT_POLLIN, 0};
        const unsigned extra = interruptFd >= 0 ? 1 : 0;
        curl_multi_poll(multi, extra != 0 ? &wake : nullptr, extra, 1000, nullptr);
        interrupted = extra != 0 && (wake.revents & CURL_WAIT_POLLIN) != 0;
    }
    // A transfer taken out before its end leaves its connection closed.
    curl_multi_remove_handle(multi, curl);
    return !interrupted;
}

}  // namespace slt
