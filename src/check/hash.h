#pragma once

#include <span>
#include <string>

namespace slt {

// MD5 of the values, each followed by "\n" (a single "\n" when there are none), as 32
// lower-case hexadecimal digits.
std::string hashValues(std::span<const std::string> values);

// The line that stands for the values in a script: "<count> values hashing to <md5>".
std::string hashLineText(std::span<const std::string> values);

}  // namespace slt
