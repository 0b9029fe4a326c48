#pragma once

#include <span>
#include <string_view>

#include "common/interrupt.h"
#include "driver/options.h"

namespace slt {

// The whole run for the command line `args` (without the program name), its options starting
// from `defaults`: start-up, every script of the run list, the end of the run. Once
// `interrupt` is raised no new record starts, the calls in flight are abandoned, and the run
// ends as a finished run does. Returns the exit status.
int runCommandLine(std::string_view program, std::span<const std::string_view> args,
                   const Options& defaults = {}, const Interrupt& interrupt = {});

}  // namespace slt
