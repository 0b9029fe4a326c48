#include "check/sort.h"

namespace slt {

std::vector<std::string> sortRows(std::span<const std::string> vals, std::int64_t) {
    return {vals.begin(), vals.end()};
}
std::vector<std::string_view> sortRows(std::span<const std::string_view> vals, std::int64_t) {
    return {vals.begin(), vals.end()};
}

}  // namespace slt
