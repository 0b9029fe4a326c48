#include "backend/http_backend.h"

#include <curl/curl.h>

#include "backend/json_codec.h"

namespace slt {

struct HttpBackend::Impl {
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    std::string url;
    std::string body;
    JsonValueScanner answer;
    curl_off_t received = 0;  // bytes of the answer's body so far
    bool headersSeen = false;
    bool stoppedEarly = false;  // the answer's value was whole before its body ended

    ~Impl() {
        if (curl != nullptr) curl_easy_cleanup(curl);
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
};

HttpBackend::HttpBackend() : impl_(std::make_unique<Impl>()) {}
HttpBackend::~HttpBackend() = default;

Result<std::unique_ptr<HttpBackend>> HttpBackend::create(std::string baseURL,
                                                         std::chrono::milliseconds timeLimit) {
    std::unique_ptr<HttpBackend> b(new HttpBackend());
    Impl& m = *b->impl_;
    m.url = std::move(baseURL) + "/query";
    m.curl = curl_easy_init();
    if (m.curl == nullptr) return std::unexpected(Error("cannot create the HTTP client"));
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
    const CURLcode rc = curl_easy_perform(curl);
    const bool bodyEnded = rc == CURLE_OK || stoppedEarly;
    if (!bodyEnded && !headersSeen) {
        // No answer arrived: the client's reason, naming the request.
        return std::unexpected(Error("Post \"" + url + "\": " + curl_easy_strerror(rc)));
    }
    answer.finish();
    auto resp = decodeQueryResponse(answer);
    if (resp) return resp;
    // The answer broke off while its body was read, or it is not an answer of this protocol.
    Error why = bodyEnded ? std::move(resp.error()) : Error(curl_easy_strerror(rc));
    // A status other than 2xx tells more than the body (a wrong address, a proxy's page).
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 0 && (status < 200 || status > 299))
        why = Error(why.text() + " (status " + std::to_string(status) + ")");
    return std::unexpected(Error::wrap("decode response", std::move(why)));
}

}  // namespace slt
