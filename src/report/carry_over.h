#pragma once

#include <span>
#include <string>
#include <unordered_map>

#include "report/failure_history.h"
#include "report/log_writer.h"
#include "report/sink.h"

namespace slt {

// Running again what an earlier run's failure log names: at the end of the run, the old
// failure entries of the scripts that did not get to fail again (never started, unreadable, or
// cut short before any of their records failed) are written into the new log, unchanged and
// in their old order, so that it still names every script known to fail.
class CarryOverSink : public Sink {
  public:
    CarryOverSink(LogWriter* log, const FailureHistory* history) : log_(log), history_(history) {}

    void runStarted(std::span<const std::string> runList, const Moment& m) override;
    void scriptEnded(const EndedScript& e, const Moment& m) override;
    bool runEnded(const Moment& m) override;

  private:
    LogWriter* log_;
    const FailureHistory* history_;
    // The scripts of the run list, and whether their old entries still stand.
    std::unordered_map<std::string, bool> carried_;
};

}  // namespace slt
