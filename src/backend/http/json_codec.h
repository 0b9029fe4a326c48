#pragma once

#include <string>
#include <string_view>

#include "backend/http/json_scanner.h"
#include "common/error.h"
#include "core/value.h"

namespace slt {

// Appends {"sql":"<text>"} with the text as a JSON string: \" \\ \t \n \r, other control
// characters as \u00xx, & < > as \u0026 \u003c \u003e, U+2028/U+2029 escaped, and \ufffd
// for every byte that does not begin a valid UTF-8 sequence.
void appendQueryRequest(std::string& out, std::string_view sql);
std::string encodeQueryRequest(std::string_view sql);

// Reads one JSON value from the front of `body` (white space before it skipped, anything
// after it ignored): an object with "columns", "rows" and "error" (names matched without
// regard to ASCII case, other members skipped), or null. Every number becomes the nearest
// double of its exact decimal value, however many digits it has; an escaped surrogate that
// is not half of a pair becomes U+FFFD. The error is the decoder's reason, without a prefix.
Result<QueryResponse> decodeQueryResponse(std::string_view body);

// The same for a body that was fed to `scanner` piece by piece (and finished): its first
// value, as the scanner kept it.
Result<QueryResponse> decodeQueryResponse(const JsonValueScanner& scanner);

}  // namespace slt
