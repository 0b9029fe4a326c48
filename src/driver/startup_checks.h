#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/options.h"

namespace slt {

// Checks of the command line that need no server and touch no file; each gives the message to
// print when the run cannot go on.

// Every -url address written with a scheme names http or https (any letter case). Not looked
// at with -pg.
std::optional<std::string> checkUrlSchemes(const Options& o);

// The failure log, the JUnit report and the scripts of the run list are different files, so
// that nothing the run writes lands on a script or on another report.
std::optional<std::string> checkDistinctFiles(const Options& o,
                                              const std::vector<std::string>& scripts);

}  // namespace slt
