#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "backend/backend.h"
#include "report/log_writer.h"

namespace slt {

using Clock = std::chrono::steady_clock;

// The state of one run, passed by reference to every operation.
struct Runner {
    // Options in effect.
    std::string baseURL;
    bool usePG = false;
    bool verbose = false;
    bool stopOnFail = false;
    std::string logPath;

    // The back-end chosen at start-up (HTTP or PostgreSQL).
    std::unique_ptr<Backend> backend;

    // Counters of the whole run.
    std::int64_t passed = 0;
    std::int64_t failed = 0;
    std::int64_t skipped = 0;
    std::int64_t total = 0;
    std::int64_t filesDone = 0;

    // The failure log; none when the log is off.
    std::unique_ptr<LogWriter> logW;

    // Where the terminal output goes, and the clock behind elapsed times.
    int outFd = 1;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// Sends one SQL text through the run's back-end.
inline Result<QueryResponse> execQuery(Runner& r, std::string_view sql) {
    return r.backend->execQuery(sql);
}

}  // namespace slt
