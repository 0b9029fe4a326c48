/*
 * Builds the report sinks that a run's options ask for and hands them out as one list. create
 * stages the JUnit file first, so if that fails no sink is built. The constructor always builds
 * the failure-log and terminal sinks and adds the slowest, rewrite and JUnit sinks only when their
 * options are on.
 */
#include "driver/report_sinks.h"

namespace slt {

Result<std::unique_ptr<ReportSinks>> ReportSinks::create(const Options& o, LogWriter* log,
                                                         int outFd, int errFd,
                                                         const ReachedFiles* reached) {
    std::optional<StagedFile> junitFile;
    if (!o.junit.empty()) {
        auto staged = StagedFile::create(o.junit);
        if (!staged)
            return std::unexpected(Error::wrap("cannot create JUnit report", staged.error()));
        junitFile = std::move(*staged);
    }
    return std::make_unique<ReportSinks>(o, log, outFd, errFd, std::move(junitFile), reached);
}

// junitFile_ is declared before junit_, so it is already constructed when junit_ is built from it
// at the end of the body.
ReportSinks::ReportSinks(const Options& o, LogWriter* log, int outFd, int errFd,
                         std::optional<StagedFile> junitFile, const ReachedFiles* reached)
    : junitFile_(std::move(junitFile)),
      log_(log, o.verbose, outFd),
      terminal_(outFd, errFd, o.log,
                TerminalLook{.color = o.color, .progress = o.progress, .nameRoot = nameRoot(o)},
                terminalLineWidth(outFd)) {
    // A -slowest of 0, its default, adds no sink; the check also keeps the cast to size_t away
    // from negative values.
    if (o.slowest > 0) slowest_.emplace(outFd, static_cast<std::size_t>(o.slowest));
    if (o.rewrite) rewrite_.emplace(outFd, errFd, reached);
    if (junitFile_) junit_.emplace(*junitFile_, errFd);
}

// The pointers refer to this object's own members, so they stay usable only while these sinks
// live.
std::vector<Sink*> ReportSinks::sinks() {
    std::vector<Sink*> out{&log_, &terminal_};
    if (slowest_) out.push_back(&*slowest_);
    if (rewrite_) out.push_back(&*rewrite_);
    if (junit_) out.push_back(&*junit_);
    return out;
}

}  // namespace slt
