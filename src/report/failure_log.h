#pragma once

#include <string>
#include <string_view>

#include "core/record.h"
#include "report/log_writer.h"
#include "report/sink.h"

namespace slt {

// The SQL on one line: trimmed, line feeds as spaces, cut to 117 bytes plus "..." when
// longer than 120 bytes.
std::string flattenSql(std::string_view sql);

// "FAIL <file>:<line>: <message>\n     SQL: <flattened sql>\n"
std::string failureEntry(const Record& rec, std::string_view message);

// "  ok   <file>:<line>\n"
std::string passEntry(const Record& rec);

// The failure log: a failure entry per failing record, written and flushed at once, and with
// `verbose` a pass entry per passing record (buffered). Without a log (`log` null), failure
// entries go to `outFd` and passes leave no trace.
class FailureLogSink : public Sink {
  public:
    FailureLogSink(LogWriter* log, bool verbose, int outFd)
        : log_(log), verbose_(verbose), outFd_(outFd) {}

    void recordJudged(const JudgedRecord& r, const Moment& m) override;

  private:
    LogWriter* log_;
    bool verbose_;
    int outFd_;
};

}  // namespace slt
