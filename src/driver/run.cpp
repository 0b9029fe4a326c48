#include "driver/run.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "backend/http_backend.h"
#include "backend/pg_backend.h"
#include "common/io.h"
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

std::string trimTrailingSlashes(std::string s) {
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

// The back-end the options choose; with -pg, opened and pinged, its connection line printed.
// On failure the message has been written and the exit status is returned.
Result<std::unique_ptr<Backend>> openBackend(const Options& o) {
    if (o.pg) {
        auto pg = PgBackend::open(pgConnectionString(o.pgHost, o.pgPort, o.pgDb));
        if (!pg) {
            return std::unexpected(Error("Failed to connect to PostgreSQL: " + pg.error().text()));
        }
        if (auto ok = (*pg)->ping(); !ok) {
            return std::unexpected(Error("Failed to ping PostgreSQL server: " + ok.error().text()));
        }
        writeAll(kOut, "Connected to PostgreSQL at " + o.pgHost + ":" + std::to_string(o.pgPort) +
                           " (database: " + o.pgDb + ")\n");
        return std::unique_ptr<Backend>(std::move(*pg));
    }
    auto http = HttpBackend::create(trimTrailingSlashes(o.url));
    if (!http) return std::unexpected(http.error());
    return std::unique_ptr<Backend>(std::move(*http));
}

// The scripts to run, sorted; the error text when there are none.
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

    auto backend = openBackend(o);
    if (!backend) {
        errLine(backend.error().text() + "\n");
        return 1;
    }
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(std::move(*backend));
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

    Reporter reporter((*reports)->sinks(), o.stop);
    reporter.runStarted(*files);
    runScripts(*files, backends, reporter);
    const bool reportsOk = reporter.runEnded();

    // Release: the log first, then the back-end's connections.
    if (log) log->close();
    backends.clear();
    const RunTotals t = reporter.totals();
    // A script that could not be opened or read also fails the run.
    return (t.failed > 0 || t.unreadable > 0 || !reportsOk) ? 1 : 0;
}

}  // namespace slt
