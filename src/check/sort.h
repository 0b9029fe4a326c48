#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace slt {

// Cuts `vals` (row-major) into rows of `ncols` values (the last row may be shorter), sorts
// the rows byte-wise column by column (a shorter row first on a tie) and joins them again.
// `ncols` < 1 or an empty list give the values back unchanged.
std::vector<std::string> sortRows(std::span<const std::string> vals, std::int64_t ncols);
std::vector<std::string_view> sortRows(std::span<const std::string_view> vals, std::int64_t ncols);

// The same order, but the values are moved out of `vals` rather than copied.
std::vector<std::string> sortRowsMoving(std::vector<std::string>&& vals, std::int64_t ncols);

}  // namespace slt
