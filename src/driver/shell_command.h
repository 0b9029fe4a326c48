#pragma once

#include <chrono>
#include <string>

#include "check/command_check.h"
#include "common/interrupt.h"

namespace slt {

// Runs `command` with "/bin/sh -c" in the working directory, in a process group of its own,
// standard input from /dev/null, and collects its standard output and the start of its
// standard error. At `timeout`, or once the interrupt is raised, the whole process group is
// killed.
CommandResult runShellCommand(const std::string& command, std::chrono::nanoseconds timeout,
                              const Interrupt& interrupt);

}  // namespace slt
