#pragma once

#include <cstddef>
#include <string_view>

#include "backend/backend.h"
#include "common/interrupt.h"
#include "report/reporter.h"

namespace slt {

// How scripts run: with their whole text kept for the sinks (for -rewrite), and watching the
// interrupt: once it is raised no new script or record starts.
struct RunSettings {
    bool keepText = false;
    Interrupt interrupt;
};

// Runs one script of the run list: reads it, drops the tables and views it creates, runs its
// records in order on `backend`, judges each, and tells `reporter` what happened. A script
// that cannot be read is reported as such and sends nothing. Once -stop or the interrupt stops
// the run, no further record starts; a record whose call the interrupt cut off is not judged.
void runScript(std::string_view path, std::size_t index, Backend& backend, Reporter& reporter,
               const RunSettings& settings = {});

}  // namespace slt
