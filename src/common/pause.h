#pragma once

#include <chrono>

#include "common/interrupt.h"

namespace slt {

// Waits `d`, or less when the interrupt is raised first: it then ends at once. True when the
// whole wait passed without the interrupt.
bool pauseUnlessInterrupted(std::chrono::nanoseconds d, const Interrupt& interrupt);

}  // namespace slt
