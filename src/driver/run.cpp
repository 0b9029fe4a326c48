#include "driver/run.h"

#include <memory>
#include <string>
#include <vector>

#include "common/io.h"
#include "driver/backends.h"
#include "driver/options.h"
#include "driver/report_sinks.h"
#include "driver/run_list.h"
#include "driver/workers.h"
#include "report/log_writer.h"
#include "report/reporter.h"

namespace slt {

namespace {

constexpr int kOut = 1;
constexpr int kErr = 2;

void errLine(const std::string& s) {
    writeAll(kErr, s);
}

}  // namespace

int runCommandLine(std::string_view program, std::span<const std::string_view> args,
                   const Options& defaults) {
    const ParsedOptions parsed = parseOptions(args, defaults);
    if (parsed.outcome == ParsedOptions::Outcome::Help) {
        errLine(usageText(program, defaults));
        return 0;
    }
    if (parsed.outcome == ParsedOptions::Outcome::Malformed) {
        errLine(parsed.message + "\n" + usageText(program, defaults));
        return 2;
    }
    const Options& o = parsed.options;
    if (o.version) {
        writeAll(kOut, "sqllogictest " SLT_VERSION "\n");
        return 0;
    }

    auto backends = Backends::open(o);
    if (!backends) {
        errLine(backends.error().text() + "\n");
        return 1;
    }
    std::unique_ptr<LogWriter> log;
    if (!o.log.empty()) {
        auto created = LogWriter::create(o.log);
        if (!created) {
            errLine("cannot open log file: " + created.error().text() + "\n");
            return 1;
        }
        log = std::move(*created);
    }
    // The JUnit report's temporary file, removed on every return that does not write it.
    auto reports = ReportSinks::create(o, log.get(), kOut, kErr);
    if (!reports) {
        errLine(reports.error().text() + "\n");
        return 1;
    }
    auto files = findScripts(o);
    if (!files) {
        errLine(files.error().text() + "\n");
        return 1;
    }
    // A part that gets no script still ends with its summary.
    if (o.shard.n > 0) *files = shardOf(*files, o.shard);
    if (auto made = backends->createScratch(o); !made) {
        errLine(made.error().text() + "\n");
        return 1;
    }

    Reporter reporter((*reports)->sinks(), o.stop);
    reporter.runStarted(*files);
    runScripts(*files, backends->workers(), reporter, o.rewrite);
    const bool reportsOk = reporter.runEnded();

    // Release: the log first, then the scratch databases, then the connections.
    if (log) log->close();
    const std::vector<std::string> dropErrors = backends->dropScratch();
    for (const std::string& e : dropErrors)
        errLine(e + "\n");
    const RunTotals t = reporter.totals();
    // A script that could not be opened or read also fails the run.
    return (t.failed > 0 || t.unreadable > 0 || !reportsOk || !dropErrors.empty()) ? 1 : 0;
}

}  // namespace slt
