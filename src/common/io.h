#pragma once

#include <string_view>

namespace slt {

// Writes all of `s` to `fd`, retrying short writes; errors are ignored.
void writeAll(int fd, std::string_view s);

}  // namespace slt
