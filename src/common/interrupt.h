#pragma once

#include <atomic>

namespace slt {

// A request to end the run early, raised from a signal handler (Ctrl-C, a closed terminal, or
// a CI system's time-out): the handler stores the signal's number and makes the wake-up
// descriptor readable, so that whatever waits on it (a call in flight) can give up at once.
//
// A second signal ends the process at once; before that, the handler writes on standard error
// the text last given to setExitNote, if any: what such an end leaves behind.
class Interrupt {
  public:
    Interrupt() = default;  // one that is never raised
    Interrupt(const std::atomic<int>* signo, int wakeFd,
              std::atomic<const char*>* exitNote = nullptr)
        : signo_(signo), wakeFd_(wakeFd), exitNote_(exitNote) {}

    bool raised() const { return signal() != 0; }
    // The first signal's number; 0 while none came.
    int signal() const { return signo_ != nullptr ? signo_->load(std::memory_order_relaxed) : 0; }
    // Readable once raised; -1 when it can never be raised.
    int wakeFd() const { return wakeFd_; }

    // `text` (ended by a NUL; null for none) is what a second signal writes before it ends the
    // process. It must stay as it is until it is replaced.
    void setExitNote(const char* text) const {
        if (exitNote_ != nullptr) exitNote_->store(text);
    }

  private:
    const std::atomic<int>* signo_ = nullptr;
    int wakeFd_ = -1;
    std::atomic<const char*>* exitNote_ = nullptr;
};

}  // namespace slt
