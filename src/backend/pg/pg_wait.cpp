/*
 * Waits on a socket with poll until it is ready, a deadline passes or an optional interrupt
 * descriptor fires, and formats deadline errors. The time left is recomputed on each round, so
 * EINTR or an early wake-up never stretches the deadline.
 */
#include "backend/pg/pg_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace slt::pg {

std::string Deadline::exceeded() const {
    const auto ms = length.count();
    return "deadline of " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms") +
           " exceeded";
}

Wait waitFor(int fd, short events, const Deadline& dl, int interruptFd) {
    if (fd < 0) return Wait::Failed;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(dl.at - Clock::now()).count();
        if (left <= 0) return Wait::TimedOut;
        pollfd p[2] = {{fd, events, 0}, {interruptFd, POLLIN, 0}};
        const nfds_t count = interruptFd >= 0 ? 2 : 1;
        const int n = ::poll(p, count, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
        if (n < 0 && errno != EINTR) return Wait::Failed;
        if (n <= 0) continue;
        // When both descriptors are ready in the same round, the interrupt wins.
        if (count == 2 && p[1].revents != 0) return Wait::Interrupted;
        return Wait::Ready;
    }
}

}  // namespace slt::pg
