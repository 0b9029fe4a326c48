#pragma once

#include <chrono>
#include <string>

namespace slt::pg {

using Clock = std::chrono::steady_clock;

// The point in time by which a call or a ping must be done.
struct Deadline {
    Clock::time_point at;
    std::chrono::milliseconds length;

    static Deadline after(std::chrono::milliseconds d) { return {Clock::now() + d, d}; }

    // "deadline of 120s exceeded", "deadline of 300ms exceeded".
    std::string exceeded() const;
};

enum class Wait {
    Ready,        // the descriptor is ready
    TimedOut,     // the deadline passed first
    Interrupted,  // the interrupt descriptor became readable first
    Failed,       // the wait itself failed (see errno)
};

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), the deadline passes, or
// `interruptFd` (when not negative) becomes readable, whichever comes first.
Wait waitFor(int fd, short events, const Deadline& dl, int interruptFd = -1);

}  // namespace slt::pg
