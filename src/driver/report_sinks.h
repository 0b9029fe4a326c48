#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "common/error.h"
#include "driver/options.h"
#include "report/failure_log.h"
#include "report/junit.h"
#include "report/log_writer.h"
#include "report/rewrite.h"
#include "report/slowest.h"
#include "report/staged_file.h"
#include "report/terminal.h"

namespace slt {

// The report sinks the options ask for, in the order in which the end of the run reaches
// them: the failure log's entries, the terminal (its summary), the slowest records, the
// rewritten scripts (their "rewrote:" line), the JUnit report (renamed into place). The
// failure log itself is closed after them.
class ReportSinks {
  public:
    // Creates the JUnit report's temporary file when -junit asks for a report: the error
    // ("cannot create JUnit report: ...") when it cannot. The file goes away with the sinks
    // unless the report was written.
    // -rewrite leaves alone the files that `reached` says the run reaches more than once.
    static Result<std::unique_ptr<ReportSinks>> create(const Options& o, LogWriter* log, int outFd,
                                                       int errFd,
                                                       const ReachedFiles* reached = nullptr);

    ReportSinks(const Options& o, LogWriter* log, int outFd, int errFd,
                std::optional<StagedFile> junitFile, const ReachedFiles* reached = nullptr);
    ReportSinks(const ReportSinks&) = delete;
    ReportSinks& operator=(const ReportSinks&) = delete;

    std::vector<Sink*> sinks();

  private:
    std::optional<StagedFile> junitFile_;
    FailureLogSink log_;
    TerminalSink terminal_;
    std::optional<SlowestSink> slowest_;
    std::optional<RewriteSink> rewrite_;
    std::optional<JUnitSink> junit_;
};

}  // namespace slt
