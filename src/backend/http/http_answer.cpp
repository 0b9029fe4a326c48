#include "backend/http/http_answer.h"

#include <limits>

namespace slt {

HttpAnswerParser::HttpAnswerParser(JsonValueScanner& body) : body_(body) {
    // Answers of any size: the body itself is not kept, only its first value. (No limit is
    // written as the largest one: a length is compared with an empty limit as with zero.)
    body_limit(std::numeric_limits<std::uint64_t>::max());
    header_limit(64 * 1024);
    // The body is read in the same call as the header that comes with it.
    eager(true);
}

std::size_t HttpAnswerParser::on_body_impl(sv piece, error_code&) {
    if (!body_.complete()) body_.feed(std::string_view(piece.data(), piece.size()));
    return piece.size();
}

std::size_t HttpAnswerParser::on_chunk_body_impl(std::uint64_t, sv piece, error_code& ec) {
    return on_body_impl(piece, ec);
}

}  // namespace slt
