#pragma once

#include <string>

#include "common/error.h"
#include "driver/runner.h"

namespace slt {

// Runs one script: reads it, drops what it creates, evaluates its records, prints its
// status line. Only opening and reading errors are returned.
std::expected<void, Error> runFile(Runner& r, const std::string& path, Clock::time_point start);

}  // namespace slt
