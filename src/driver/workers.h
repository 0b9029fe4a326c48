#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "driver/script_run.h"
#include "report/reporter.h"

namespace slt {

// Runs every script of the run list, one worker per back-end but no more workers than
// scripts. With one worker the scripts run in the run list's order on the calling thread;
// with several, each worker takes the next script from one shared queue, largest first, and
// runs it on its own back-end. Returns when every worker is done, or once -stop or the
// interrupt has stopped the run.
void runScripts(const std::vector<std::string>& files,
                const std::vector<std::unique_ptr<Backend>>& backends, Reporter& reporter,
                const RunSettings& settings = {});

}  // namespace slt
