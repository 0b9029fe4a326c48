#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend.h"
#include "common/interrupt.h"
#include "report/reporter.h"
#include "script/script.h"

namespace slt {

// How scripts run.
struct RunSettings {
    bool keepText = false;  // the script's whole text goes with its events (for -rewrite)
    // Blocks of no recognised shape, statement headers of no recognised kind, answers whose
    // width differs from the type string and scripts without records fail.
    bool strict = false;
    // Once raised, no new script or record starts.
    Interrupt interrupt;
    // The names "skipif" and "onlyif" lines match (-label adds to this engine's own).
    std::vector<std::string> engines{std::string(kEngineName)};
    // Scripts may run commands, read environment variables and include any file.
    bool trusted = false;
    // Without -trusted, files are included from these folders or the script's own.
    std::vector<std::string> includeDirs{};
    // The deadline of each "system" command.
    std::chrono::nanoseconds timeout = std::chrono::seconds(120);
};

// Runs one script of the run list: reads it, drops the tables and views it creates, runs its
// records in order on `backend` (each on the session it names), judges each, and tells
// `reporter` what happened; the script's named sessions are closed at its end. A script that
// cannot be read is reported as such and sends nothing. Once -stop or the interrupt stops the
// run, no further record starts; a record whose call the interrupt cut off is not judged.
void runScript(std::string_view path, std::size_t index, Backend& backend, Reporter& reporter,
               const RunSettings& settings = {});

}  // namespace slt
