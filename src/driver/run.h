#pragma once

#include <span>
#include <string_view>

namespace slt {

// The whole run for the command line `args` (without the program name): start-up, every
// script of the run list, the end of the run. Returns the exit status.
int runCommandLine(std::string_view program, std::span<const std::string_view> args);

}  // namespace slt
