#pragma once

#include <cstdint>

namespace slt {

// The counts of a whole run.
struct RunTotals {
    std::int64_t passed = 0;
    std::int64_t failed = 0;
    std::int64_t skipped = 0;     // records the reader marked skip
    std::int64_t total = 0;       // scripts in the run list
    std::int64_t filesDone = 0;   // scripts whose record loop has ended
    std::int64_t started = 0;     // scripts whose records began to run
    std::int64_t unreadable = 0;  // scripts that could not be opened or read

    std::int64_t judged() const { return passed + failed; }
};

// The counts of one script.
struct ScriptTotals {
    std::int64_t passed = 0;
    std::int64_t failed = 0;
    std::int64_t skipped = 0;

    std::int64_t judged() const { return passed + failed; }
};

}  // namespace slt
