#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/runner.h"

namespace slt {

// The line that closes a script: position, display name and "ok" or "<n> FAILED".
std::string statusLine(const Runner& r, std::string_view path, std::int64_t newFails);
void printStatusLine(Runner& r, std::string_view path, std::int64_t newFails);

// The block that closes the run, `elapsed` since the run's start.
std::string summaryText(const Runner& r, std::chrono::nanoseconds elapsed);
void printSummary(Runner& r, Clock::time_point start);

}  // namespace slt
