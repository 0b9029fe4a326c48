#include "driver/run.h"

#include <algorithm>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/io.h"
#include "common/quote.h"
#include "driver/backends.h"
#include "driver/options.h"
#include "driver/report_sinks.h"
#include "driver/run_list.h"
#include "driver/startup_checks.h"
#include "driver/workers.h"
#include "report/carry_over.h"
#include "report/failure_history.h"
#include "report/log_writer.h"
#include "report/reporter.h"

namespace slt {

namespace {

constexpr int kOut = 1;
constexpr int kErr = 2;
constexpr const char* kLineFeedInPath =
    "its path holds a line feed, and a failure log names a script on one line";

void errLine(const std::string& s) {
    writeAll(kErr, s);
}

// Where the run list comes from: the scripts found (by -file or under -dir), or, with
// -rerun-failed, the scripts the old failure log names.
struct Source {
    Result<std::vector<std::string>> found = std::vector<std::string>{};
    std::optional<FailureHistory> history;  // -rerun-failed: the old log's entries
    std::string oldLog;                     // -rerun-failed: the old log's whole text
};

// Reads what the run list is built from; nothing is written. With -rerun-failed and no
// failure recorded, the message to end the run with (status 0) comes back as `done`.
Source readSource(const Options& o, std::optional<std::string>& done) {
    Source src;
    if (!o.rerunFailed) {
        src.found = findScripts(o);
        return src;
    }
    auto old = readOldLog(o.log);
    if (!old || !old->has_value()) {
        // A mistyped -log or a missing CI artifact must not look like a green rerun.
        src.found = std::unexpected(old ? Error("no failure log at " + o.log)
                                        : Error::wrap("cannot read failure log", old.error()));
        return src;
    }
    src.oldLog = std::move(**old);
    src.history = FailureHistory::parse(src.oldLog, namesScriptFile);
    if (src.history->empty()) done = "no failures recorded in " + o.log;
    src.found = src.history->scripts();
    return src;
}

// Creates or empties the failure log; under -rerun-failed it starts with the old entries of
// the scripts that the filters leave out.
Result<std::unique_ptr<LogWriter>> openLog(const Options& o, const Source& src,
                                           const std::vector<std::string>& runList) {
    if (o.log.empty()) return std::unique_ptr<LogWriter>();
    auto log = LogWriter::create(o.log);
    if (!log) return std::unexpected(Error("cannot open log file: " + log.error().text()));
    if (src.history) {
        (*log)->write(src.history->entriesOf([&](const std::string& path) {
            return std::find(runList.begin(), runList.end(), path) == runList.end();
        }));
        (*log)->flush();
    }
    return log;
}

// A start-up step failed after the log was written afresh, before anything ran: under
// -rerun-failed the old log is put back, so that the failures it records are not lost.
void putBackOldLog(const Options& o, const Source& src, LogWriter* log) {
    if (!src.history || log == nullptr) return;
    log->close();
    if (auto again = LogWriter::create(o.log)) {
        (*again)->write(src.oldLog);
        (*again)->close();
    }
}

// The folders a script may include files from without -trusted, besides its own: the folders
// named on the command line, or the -dir folder.
std::vector<std::string> includeDirs(const Options& o) {
    std::vector<std::string> out;
    for (const std::string& p : o.paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) out.push_back(p);
    }
    if (o.paths.empty() && o.file.empty()) out.push_back(o.dir);
    return out;
}

// Runs the scripts and ends the run: the sinks' end of the run, the log closed, the scratch
// databases dropped. Returns the exit status.
int runAndEnd(const Options& o, const std::vector<std::string>& files, Backends& backends,
              std::unique_ptr<LogWriter> log, ReportSinks& reports, const Source& src,
              const Interrupt& interrupt) {
    std::vector<Sink*> sinks = reports.sinks();
    CarryOverSink carry(log.get(), src.history ? &*src.history : nullptr);
    if (src.history) sinks.push_back(&carry);
    Reporter reporter(sinks, o.stop);
    reporter.runStarted(files);
    RunSettings settings{.keepText = o.rewrite,
                         .strict = o.strict,
                         .interrupt = interrupt,
                         .engines = {std::string(kEngineName)},
                         .trusted = o.trusted,
                         .includeDirs = includeDirs(o),
                         .timeout = o.timeout};
    for (const std::string& name : o.labels())
        settings.engines.push_back(name);
    runScripts(files, backends.workers(), reporter, settings);
    bool reportsOk = reporter.runEnded(interrupt.signal());

    if (log) {
        log->close();
        reportsOk = reportsOk && !log->failed();
    }
    // Failures that the log holds but that could not run again.
    if (src.history && !src.history->pathsWithLineFeeds().empty()) reportsOk = false;
    const std::vector<std::string> dropErrors = backends.dropScratch();
    for (const std::string& e : dropErrors)
        errLine(e + "\n");
    const RunTotals t = reporter.totals();
    // A script that could not be opened or read also fails the run.
    return (t.failed > 0 || t.unreadable > 0 || !reportsOk || !dropErrors.empty()) ? 1 : 0;
}

// Writes a start-up step's message and gives the status the run ends with.
int endWith(const std::string& message, int status) {
    errLine(message + "\n");
    return status;
}

// What the checks that need no server leave: where the run list comes from and the list
// after the filters.
struct Plan {
    Source src;
    std::vector<std::string> files;
};

// The checks that need no server, in order. An unexpected value is the status the run ends
// with, its message written.
std::expected<Plan, int> planRun(const Options& o) {
    if (auto why = checkUrlSchemes(o)) return std::unexpected(endWith(*why, 1));
    std::optional<std::string> nothingRecorded;
    Plan plan{readSource(o, nothingRecorded), {}};
    const Source& src = plan.src;
    if (o.rerunFailed && !src.found) return std::unexpected(endWith(src.found.error().text(), 1));
    if (src.found) {
        if (auto why = checkDistinctFiles(o, *src.found)) return std::unexpected(endWith(*why, 1));
    }
    if (nothingRecorded) return std::unexpected(endWith(*nothingRecorded, 0));
    if (src.history) {
        // Failures of scripts that cannot be run again are named; they fail the rerun.
        for (const std::string& path : src.history->pathsWithLineFeeds())
            errLine("cannot run " + quote(path) + " again: " + kLineFeedInPath + "\n");
        if (src.found->empty()) return std::unexpected(1);
    }
    if (src.found) plan.files = applyFilters(*src.found, o);
    // Run again what failed, but only when something is left: else the old log stays.
    if (src.history && plan.files.empty())
        return std::unexpected(endWith(noScriptLeftMessage(o), 1));
    return plan;
}

// -list: the run list as the run would take it, one path a line; nothing else is done.
int listRunList(const Options& o, const Plan& plan) {
    if (!plan.src.found) return endWith(plan.src.found.error().text(), 1);
    if (plan.files.empty()) return endWith(noScriptLeftMessage(o), 1);
    std::string out;
    for (const std::string& f : shardOf(plan.files, o.shard))
        out += f + "\n";
    writeAll(kOut, out);
    return 0;
}

// The run from the checks on: every step that can fail ends it with its message and status,
// undoing what earlier steps made (the JUnit temporary file, scratch databases).
int runChecked(const Options& o, const Interrupt& interrupt) {
    auto plan = planRun(o);
    if (!plan) return plan.error();
    if (o.list) return listRunList(o, *plan);
    const Source& src = plan->src;
    std::vector<std::string>& files = plan->files;
    auto backends = Backends::open(o, interrupt);
    if (!backends) return endWith(backends.error().text(), 1);
    auto log = openLog(o, src, files);
    if (!log) return endWith(log.error().text(), 1);
    ReachedFiles reached;  // under -rewrite, once the run list is known
    auto reports = ReportSinks::create(o, log->get(), kOut, kErr, &reached);
    if (!reports) {
        putBackOldLog(o, src, log->get());
        return endWith(reports.error().text(), 1);
    }
    if (!src.found) return endWith(src.found.error().text(), 1);
    if (files.empty()) return endWith(noScriptLeftMessage(o), 1);
    // A part that gets no script still ends with its summary.
    if (o.shard.n > 0) files = shardOf(files, o.shard);
    if (o.rewrite) reached = reachedFiles(files);
    if (auto made = backends->createScratch(o, files.size()); !made) {
        putBackOldLog(o, src, log->get());
        return endWith(made.error().text(), 1);
    }
    return runAndEnd(o, files, *backends, std::move(*log), **reports, src, interrupt);
}

}  // namespace

int runCommandLine(std::string_view program, std::span<const std::string_view> args,
                   const Options& defaults, const Interrupt& interrupt) {
    const ParsedOptions parsed = parseOptions(args, defaults);
    if (parsed.outcome == ParsedOptions::Outcome::Help) {
        errLine(usageText(program, defaults));
        return 0;
    }
    if (parsed.outcome == ParsedOptions::Outcome::Malformed) {
        errLine(parsed.message + "\n" + usageText(program, defaults));
        return 2;
    }
    if (parsed.options.version) {
        writeAll(kOut, "sqllogictest " SLT_VERSION "\n");
        return 0;
    }
    return runChecked(parsed.options, interrupt);
}

}  // namespace slt
