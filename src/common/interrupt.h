#pragma once

#include <atomic>

namespace slt {

// A request to end the run early, raised from a signal handler (Ctrl-C, or a CI system's
// time-out): the handler stores the signal's number and makes the wake-up descriptor
// readable, so that whatever waits on it (a call in flight) can give up at once.
class Interrupt {
  public:
    Interrupt() = default;  // one that is never raised
    Interrupt(const std::atomic<int>* signo, int wakeFd) : signo_(signo), wakeFd_(wakeFd) {}

    bool raised() const { return signal() != 0; }
    // The first signal's number; 0 while none came.
    int signal() const { return signo_ != nullptr ? signo_->load(std::memory_order_relaxed) : 0; }
    // Readable once raised; -1 when it can never be raised.
    int wakeFd() const { return wakeFd_; }

  private:
    const std::atomic<int>* signo_ = nullptr;
    int wakeFd_ = -1;
};

}  // namespace slt
