// sqllogictest: runs sqllogictest scripts against a server and reports every failure.

#include <curl/curl.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http_backend.h"
#include "backend/pg_backend.h"
#include "common/io.h"
#include "driver/discovery.h"
#include "driver/options.h"
#include "driver/run_file.h"
#include "driver/runner.h"
#include "report/summary.h"

namespace {

void errLine(const std::string& s) {
    slt::writeAll(2, s);
}

std::string trimTrailingSlashes(std::string s) {
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

int run(int argc, char** argv) {
    using namespace slt;
    const std::string program = argc > 0 ? argv[0] : "sqllogictest";
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParsedOptions parsed = parseOptions(args);
    if (parsed.outcome == ParsedOptions::Outcome::Help) {
        errLine(usageText(program));
        return 0;
    }
    if (parsed.outcome == ParsedOptions::Outcome::Malformed) {
        errLine(parsed.message + "\n" + usageText(program));
        return 2;
    }
    const Options& o = parsed.options;

    Runner r;
    r.baseURL = trimTrailingSlashes(o.url);
    r.usePG = o.pg;
    r.verbose = o.verbose;
    r.stopOnFail = o.stop;
    r.logPath = o.log;

    if (r.usePG) {
        auto pg = PgBackend::open(pgConnectionString(o.pgHost, o.pgPort, o.pgDb));
        if (!pg) {
            errLine("Failed to connect to PostgreSQL: " + pg.error().text() + "\n");
            return 1;
        }
        if (auto ok = (*pg)->ping(); !ok) {
            errLine("Failed to ping PostgreSQL server: " + ok.error().text() + "\n");
            return 1;
        }
        writeAll(r.outFd, "Connected to PostgreSQL at " + o.pgHost + ":" +
                              std::to_string(o.pgPort) + " (database: " + o.pgDb + ")\n");
        r.backend = std::move(*pg);
    } else {
        auto http = HttpBackend::create(r.baseURL);
        if (!http) {
            errLine(http.error().text() + "\n");
            return 1;
        }
        r.backend = std::move(*http);
    }

    if (!r.logPath.empty()) {
        auto log = LogWriter::create(r.logPath);
        if (!log) {
            errLine("cannot open log file: " + log.error().text() + "\n");
            return 1;
        }
        r.logW = std::move(*log);
    }

    std::vector<std::string> files;
    if (!o.file.empty()) {
        files.push_back(o.file);
    } else {
        auto found = discoverScripts(o.dir);
        if (!found || found->empty()) {
            errLine("no .test files found in " + o.dir + "\n");
            return 1;
        }
        files = std::move(*found);
        std::sort(files.begin(), files.end());
    }
    r.total = static_cast<std::int64_t>(files.size());

    const Clock::time_point start = r.now();
    bool unreadable = false;
    for (const std::string& path : files) {
        if (auto done = runFile(r, path, start); !done) {
            errLine("error in " + path + ": " + done.error().text() + "\n");
            unreadable = true;
        }
        if (r.stopOnFail && r.failed > 0) break;
    }

    printSummary(r, start);

    // Release: the log first, then the back-end's connections.
    r.logW.reset();
    r.backend.reset();
    // A script that could not be opened or read also fails the run.
    return (r.failed > 0 || unreadable) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Output that cannot be written (a closed pipe) is lost; the run and its log go on.
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int status = run(argc, argv);
    curl_global_cleanup();
    return status;
}
