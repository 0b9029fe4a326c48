#pragma once

#include <span>
#include <string_view>

#include "driver/options.h"

namespace slt {

// The whole run for the command line `args` (without the program name), its options starting
// from `defaults`: start-up, every script of the run list, the end of the run. Returns the
// exit status.
int runCommandLine(std::string_view program, std::span<const std::string_view> args,
                   const Options& defaults = {});

}  // namespace slt
