#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace slt {

// MD5 of the values, each followed by "\n" (a single "\n" when there are none), as 32
// lower-case hexadecimal digits.
std::string hashValues(std::span<const std::string> values);

// The line that stands for the values in a script: "<count> values hashing to <md5>".
std::string hashLineText(std::span<const std::string> values);

// What a hash line says: exactly five words, the middle three "values hashing to". The count
// is an optional sign and digits (anything else counts as 0, a value beyond the 64-bit range
// as the nearest end of it).
struct HashLine {
    std::int64_t count = 0;
    std::string_view digest;
};
std::optional<HashLine> parseHashLine(std::string_view line);

}  // namespace slt
