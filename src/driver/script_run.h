#pragma once

#include <cstddef>
#include <string_view>

#include "backend/backend.h"
#include "report/reporter.h"

namespace slt {

// Runs one script of the run list: reads it, drops the tables and views it creates, runs its
// records in order on `backend`, judges each, and tells `reporter` what happened. A script
// that cannot be read is reported as such and sends nothing. With `keepText` the script's
// whole text goes with its events.
void runScript(std::string_view path, std::size_t index, Backend& backend, Reporter& reporter,
               bool keepText = false);

}  // namespace slt
