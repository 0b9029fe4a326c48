/*
 * Decodes a query response by running the JSON reader over the first value the scanner kept, with
 * a response builder handling its events. A failure becomes the decoder's reason: the builder's
 * own message when it stopped the read, or else the reader's message, lower-cased and either
 * placed at a body offset or reported as an end of input.
 */
#include "backend/http/json_codec.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "backend/http/json_response_builder.h"

namespace slt {

Result<QueryResponse> decodeQueryResponse(const JsonValueScanner& scanner) {
    // Read one value only, hand numbers over as their text so the reader rounds none of them, and
    // use no recursion however deep the nesting.
    constexpr unsigned kFlags = rapidjson::kParseStopWhenDoneFlag |
                                rapidjson::kParseNumbersAsStringsFlag |
                                rapidjson::kParseIterativeFlag;
    const std::string_view text = scanner.text();
    json_detail::ResponseBuilder builder(scanner.longNumbers());
    rapidjson::MemoryStream ms(text.data(), text.size());
    rapidjson::Reader reader;
    const rapidjson::ParseResult ok = reader.Parse<kFlags>(ms, builder);
    if (!ok) {
        if (ok.Code() == rapidjson::kParseErrorTermination && !builder.typeError.empty()) {
            return std::unexpected(Error(builder.typeError));
        }
        if (ok.Code() == rapidjson::kParseErrorDocumentEmpty) {
            return std::unexpected(Error("unexpected end of input"));
        }
        std::string msg = rapidjson::GetParseError_En(ok.Code());
        if (!msg.empty() && msg.back() == '.') msg.pop_back();
        if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z') msg[0] = static_cast<char>(msg[0] + 32);
        // An offset at or past the end of the kept text means the input ran out before the value
        // was complete.
        if (ok.Offset() >= text.size()) {
            msg = "unexpected end of input (" + msg + ")";
        } else {
            // Offsets count from the start of the body.
            msg += " at offset " + std::to_string(scanner.skipped() + ok.Offset());
        }
        return std::unexpected(Error(std::move(msg)));
    }
    return std::move(builder.resp);
}

Result<QueryResponse> decodeQueryResponse(std::string_view body) {
    JsonValueScanner scanner;
    scanner.feed(body);
    scanner.finish();
    return decodeQueryResponse(scanner);
}

}  // namespace slt
