#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "driver/runner.h"
#include "script/record.h"

namespace slt {

// Rendered values stored under a label by the first query of the script that used it.
using LabelCache = std::unordered_map<std::string, std::vector<std::string>>;

// Executes one record and judges it; ends in exactly one call of pass or fail.
void runRecord(Runner& r, const Record& rec, LabelCache& labelCache);

// Same length and the same bytes at every position.
bool equalSlices(std::span<const std::string> a, std::span<const std::string> b);
bool equalSlices(std::span<const std::string> a, std::span<const std::string_view> b);

// MD5 of the values, each followed by "\n", as 32 lower-case hex digits.
std::string hashValues(std::span<const std::string> values);

}  // namespace slt
