#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "report/sink.h"

namespace slt {

using Clock = std::chrono::steady_clock;

// Keeps the run's counts and hands every event to each sink, in the order the sinks were
// given. Safe to call from several threads: events are delivered one at a time, so whatever
// a sink writes for one event is never mixed with what it writes for another.
class Reporter {
  public:
    Reporter(
        std::vector<Sink*> sinks, bool stopOnFail,
        std::function<Clock::time_point()> now = [] { return Clock::now(); });

    // Starts the run's clock.
    void runStarted(std::span<const std::string> runList);
    void scriptStarted(const ScriptRef& script);
    // Records the reader marked skip, counted when the records after them are about to run.
    void skipped(std::int64_t n);
    void recordJudged(const ScriptRef& script, const Record& rec, const Verdict& verdict,
                      std::chrono::nanoseconds duration);
    void scriptEnded(const EndedScript& ended);
    // False when a sink could not finish its output. `stopSignal`: the signal that interrupted
    // the run, which therefore ends early; 0 when none did.
    bool runEnded(int stopSignal = 0);

    // With -stop: true once a record has failed; no record should start after that.
    bool stopRequested() const { return stop_.load(std::memory_order_relaxed); }
    RunTotals totals() const;

  private:
    Moment momentLocked() const;

    std::vector<Sink*> sinks_;
    bool stopOnFail_;
    std::function<Clock::time_point()> now_;
    Clock::time_point start_;
    mutable std::mutex mu_;
    RunTotals totals_;
    std::atomic<bool> stop_{false};
};

}  // namespace slt
