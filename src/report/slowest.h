#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "report/sink.h"

namespace slt {

// A record among the slowest of the run.
struct SlowRecord {
    std::chrono::nanoseconds duration;
    std::uint64_t order = 0;  // the how-manieth record judged in the run
    std::string file;
    std::int64_t line = 0;
    std::string sql;  // flattened, as the failure log shows it
};

// "--- Slowest records ---" and a line per record in the order given: its duration (as the
// summary shows time), "<file>:<line>" and the SQL, in columns.
std::string slowestText(std::span<const SlowRecord> records);

// Keeps the `limit` slowest records of the run (of equal durations, those judged first) and
// writes them to `outFd`, slowest first, when the run ends.
class SlowestSink : public Sink {
  public:
    SlowestSink(int outFd, std::size_t limit) : outFd_(outFd), limit_(limit) {}

    void recordJudged(const JudgedRecord& r, const Moment& m) override;
    bool runEnded(const Moment& m) override;

    // The records kept so far, slowest first.
    std::vector<SlowRecord> slowest() const;

  private:
    int outFd_;
    std::size_t limit_;
    std::uint64_t judged_ = 0;
    std::vector<SlowRecord> heap_;  // the fastest of those kept on top
};

}  // namespace slt
