#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/totals.h"
#include "report/format.h"
#include "report/sink.h"

namespace slt {

// How the terminal output looks.
struct TerminalLook {
    bool color = true;  // colour sequences
    // The live line is drawn, so status lines and the summary start by erasing it. Without
    // it nothing is redrawn: no carriage return, no erase.
    bool progress = true;
    // Scripts are shown relative to this folder when they lie inside it (see displayName).
    std::string nameRoot = std::string(kDefaultScriptRoot);
};

// The live line for the current state: position, display name, pass rate, counts, elapsed
// time, estimate and throughput, redrawn in place. With a `width`, cut to take at most that
// many columns (the name gives way first); 0 leaves it whole.
std::string progressLine(const RunTotals& t, std::string_view currentFile,
                         std::chrono::nanoseconds elapsed, const TerminalLook& look = {},
                         std::size_t width = 0);

// The line that closes a script: position, display name and "ok" or "<n> FAILED".
std::string statusLine(const RunTotals& t, std::string_view path, std::int64_t newFails,
                       const TerminalLook& look = {});

// The block that closes the run. `logPath` is shown when records failed and it is not empty.
// At its end, when there is something to say, how the run ended: "interrupted: SIGINT, 3
// scripts not run" after the signal `stopSignal` (0: none came), and "unreadable: 1 script
// (see above)".
std::string summaryText(const RunTotals& t, std::chrono::nanoseconds elapsed,
                        std::string_view logPath, const TerminalLook& look = {},
                        int stopSignal = 0);

// The name of a signal: "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for one without a name.
std::string signalName(int signo);

// The failures at the end of the terminal output: "failures:", then one line per failing
// record as its log entry names it ("  path:line: first line of its message"), at most
// kFailuresShown, then "  … and N more in <log>".
class FailureList {
  public:
    static constexpr std::size_t kFailuresShown = 10;
    void add(const Record& rec, std::string_view message);
    // Empty when no record failed.
    std::string text(std::string_view logPath) const;

  private:
    std::vector<std::string> shown_;
    std::size_t more_ = 0;
};

// The columns the live line may take, asked before every redraw so that a resized terminal
// is followed; 0 for no limit.
using LineWidth = std::function<std::size_t()>;

// The width of the terminal behind `fd`, read at every call, less one column so that a full
// line never makes the terminal wrap; no limit (an empty function) when `fd` is not a
// terminal.
LineWidth terminalLineWidth(int fd);

// What the terminal shows: the progress line after every judged record, a status line per
// finished script, the "error in" line of a script that could not be read, the summary.
class TerminalSink : public Sink {
  public:
    TerminalSink(int outFd, int errFd, std::string logPath, TerminalLook look = {},
                 LineWidth width = {})
        : outFd_(outFd),
          errFd_(errFd),
          logPath_(std::move(logPath)),
          look_(look),
          width_(std::move(width)) {}

    void recordJudged(const JudgedRecord& r, const Moment& m) override;
    void scriptEnded(const EndedScript& e, const Moment& m) override;
    bool runEnded(const Moment& m) override;

  private:
    FailureList failures_;
    int outFd_;
    int errFd_;
    std::string logPath_;
    TerminalLook look_;
    LineWidth width_;
};

}  // namespace slt
