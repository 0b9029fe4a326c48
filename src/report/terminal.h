#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/totals.h"
#include "report/sink.h"

namespace slt {

// The live line for the current state: position, display name, pass rate, counts, elapsed
// time, estimate and throughput, redrawn in place.
std::string progressLine(const RunTotals& t, std::string_view currentFile,
                         std::chrono::nanoseconds elapsed);

// The line that closes a script: position, display name and "ok" or "<n> FAILED".
std::string statusLine(const RunTotals& t, std::string_view path, std::int64_t newFails);

// The block that closes the run. `logPath` is shown when records failed and it is not empty.
std::string summaryText(const RunTotals& t, std::chrono::nanoseconds elapsed,
                        std::string_view logPath);

// What the terminal shows: the progress line after every judged record, a status line per
// finished script, the "error in" line of a script that could not be read, the summary.
class TerminalSink : public Sink {
  public:
    TerminalSink(int outFd, int errFd, std::string logPath)
        : outFd_(outFd), errFd_(errFd), logPath_(std::move(logPath)) {}

    void recordJudged(const JudgedRecord& r, const Moment& m) override;
    void scriptEnded(const EndedScript& e, const Moment& m) override;
    bool runEnded(const Moment& m) override;

  private:
    int outFd_;
    int errFd_;
    std::string logPath_;
};

}  // namespace slt
