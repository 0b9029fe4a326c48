/*
 * Sleeps in slices of at most one second, polling the interrupt's wake descriptor when there is
 * one, and re-checks the interrupt flag and the steady clock between slices.
 */
#include "common/pause.h"

#include <poll.h>

#include <algorithm>
#include <thread>

namespace slt {

bool pauseUnlessInterrupted(std::chrono::nanoseconds d, const Interrupt& interrupt) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + d;
    while (!interrupt.raised()) {
        const auto left = until - Clock::now();
        // A zero or negative d returns true at once, unless the interrupt was already raised.
        if (left <= Clock::duration::zero()) return true;
        // Whole milliseconds, rounded up, and at most a second at a time.
        const auto ms = std::min<std::int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1000);
        // With no wake descriptor, the wait runs in 50 ms sleeps, so a raised interrupt is noticed
        // within that time.
        if (interrupt.wakeFd() < 0) {
            std::this_thread::sleep_for(
                std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
            continue;
        }
        // The result of poll is not needed: a wake, a timeout or a signal all lead back to the
        // checks at the top of the loop.
        pollfd p{interrupt.wakeFd(), POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(ms));
    }
    return false;
}

}  // namespace slt
