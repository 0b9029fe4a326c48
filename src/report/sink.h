#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "core/record.h"
#include "core/script_text.h"
#include "core/totals.h"
#include "core/verdict.h"

namespace slt {

// A script of the run list as the events name it.
struct ScriptRef {
    std::string_view path;             // exactly as in the run list
    std::size_t index = 0;             // its position in the run list, from 0
    const ScriptText* text = nullptr;  // as it was read; null when it could not be read
    // The files it includes, once per "include".
    std::span<const IncludedFile> included{};
};

// The state of the run when an event happens.
struct Moment {
    const RunTotals& totals;
    std::chrono::nanoseconds elapsed;  // since the run started
    bool interrupted = false;          // the run is ending because it was interrupted
    int signal = 0;                    // the signal that interrupted it; 0 when none did
};

struct JudgedRecord {
    const ScriptRef& script;
    const Record& record;
    const Verdict& verdict;
    std::chrono::nanoseconds duration;  // executing and judging it
};

// How a script's run ended.
enum class ScriptEnd {
    Finished,     // its records ran (with -stop, up to and including its failure)
    Unreadable,   // it could not be opened or read: nothing was sent
    CutShort,     // a failure elsewhere stopped the run before its records were done
    Interrupted,  // the run was interrupted (Ctrl-C, SIGTERM) before its records were done
};

struct EndedScript {
    const ScriptRef& script;
    ScriptEnd how = ScriptEnd::Finished;
    ScriptTotals totals;
    const Error* error = nullptr;  // why it could not be read
};

// A receiver of the run's events, each of which it turns into its own output. Events come in
// this order: run started; for each script, script started (only once it has been read),
// records judged, script ended; run ended. Calls never overlap.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void runStarted(std::span<const std::string> /*runList*/, const Moment&) {}
    virtual void scriptStarted(const ScriptRef&, const Moment&) {}
    virtual void recordJudged(const JudgedRecord&, const Moment&) {}
    virtual void scriptEnded(const EndedScript&, const Moment&) {}
    // False when the sink could not finish its output; the run then fails.
    virtual bool runEnded(const Moment&) { return true; }
};

}  // namespace slt
