// slt-curl-loop: the smallest useful HTTP client for the query protocol, as a yardstick for
// the runner. It posts {"sql":"SELECT <n>"} for n = 1..COUNT to <url>/query, one request
// after the other over one libcurl easy handle (so one kept-alive connection), keeps each
// answer in memory and throws it away, and prints what it took:
//
//   requests <COUNT> seconds <S> rate <requests per second> connections <new connections>
//
// Exit status 0 when every request got status 200, 1 otherwise, 2 for a bad command line.

#include <curl/curl.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

std::size_t keep(char* p, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

int loop(const std::string& url, long count) {
    CURL* c = curl_easy_init();
    if (c == nullptr) {
        std::fputs("slt-curl-loop: cannot create a curl handle\n", stderr);
        return 1;
    }
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    std::string answer;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);

    std::string body;
    long connects = 0;
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long n = 1; n <= count; ++n) {
        body.assign(R"({"sql":"SELECT )");
        body += std::to_string(n);
        body += "\"}";
        answer.clear();
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        const CURLcode rc = curl_easy_perform(c);
        long code = 0;
        long fresh = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
        curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &fresh);
        connects += fresh;
        if (rc != CURLE_OK || code != 200) {
            std::fprintf(stderr, "slt-curl-loop: request %ld: %s (status %ld)\n", n,
                         curl_easy_strerror(rc), code);
            status = 1;
            break;
        }
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("requests %ld seconds %.6f rate %.1f connections %ld\n", count, secs,
                secs > 0 ? static_cast<double>(count) / secs : 0.0, connects);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    long count = 0;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL COUNT\n", argc > 0 ? argv[0] : "slt-curl-loop");
        return 2;
    }
    const std::string_view n = argv[2];
    const auto r = std::from_chars(n.data(), n.data() + n.size(), count);
    if (r.ec != std::errc() || r.ptr != n.data() + n.size() || count < 1) {
        std::fprintf(stderr, "slt-curl-loop: invalid count: %s\n", argv[2]);
        return 2;
    }
    std::string url = argv[1];
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int status = loop(url + "/query", count);
    curl_global_cleanup();
    return status;
}
