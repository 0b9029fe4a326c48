#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <string_view>

#include "backend/http/json_scanner.h"

namespace slt {

// Reads one HTTP/1.1 answer from the bytes of a connection, as they arrive, and feeds its body
// (a plain, length-delimited or chunked one) to a JSON value scanner. Made anew per answer.
class HttpAnswerParser : public boost::beast::http::basic_parser<false> {
  public:
    explicit HttpAnswerParser(JsonValueScanner& body);

    int status() const { return status_; }

  private:
    using error_code = boost::beast::error_code;
    using sv = boost::beast::string_view;

    void on_request_impl(boost::beast::http::verb, sv, sv, int, error_code&) override {}
    void on_response_impl(int code, sv, int, error_code&) override { status_ = code; }
    void on_field_impl(boost::beast::http::field, sv, sv, error_code&) override {}
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(sv piece, error_code&) override;
    void on_chunk_header_impl(std::uint64_t, sv, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, sv piece, error_code&) override;
    void on_finish_impl(error_code&) override {}

    JsonValueScanner& body_;
    int status_ = 0;
};

}  // namespace slt
