#include "driver/script_run.h"

#include <chrono>

#include "check/judge.h"
#include "script/loader.h"
#include "script/parser.h"

namespace slt {

void runScript(std::string_view path, std::size_t index, Backend& backend, Reporter& reporter,
               bool keepText) {
    ScriptRef ref{path, index, nullptr};
    // One pass over the whole file before anything is sent: it checks that the script can be
    // read, finds what the script creates, counts the records marked skip and keeps the ones
    // that run.
    auto loaded = loadScript(std::string(path), keepText);
    if (!loaded) {
        reporter.scriptEnded({ref, ScriptEnd::Unreadable, {}, &loaded.error()});
        return;
    }
    ref.text = &loaded->text;
    reporter.scriptStarted(ref);

    // Leftovers of an earlier run: answers are ignored, whatever they are.
    for (const std::string& stmt : loaded->dropStatements)
        (void)backend.execQuery(stmt);

    LabelCache labels;
    ScriptTotals totals;
    BlockReader reader(path);
    const std::string_view kept = loaded->kept;
    bool stopped = false;
    for (const RunnableRecord& r : loaded->toRun) {
        // With -stop, nothing after the first failure runs or counts as skipped.
        if (reporter.stopRequested()) {
            stopped = true;
            break;
        }
        reporter.skipped(r.skippedBefore);
        totals.skipped += r.skippedBefore;
        const Record* rec =
            reader.read(kept.substr(r.kept, r.block.length), r.block.offset, r.blockLine);
        if (rec == nullptr) continue;  // cannot happen: the walk found a record there
        const auto start = Clock::now();
        const auto answer = backend.execQuery(rec->sql);
        const Verdict verdict = judge(*rec, answer, labels);
        const auto took =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
        ++(verdict.passed ? totals.passed : totals.failed);
        reporter.recordJudged(ref, *rec, verdict, took);
    }
    // Nor are the skipped records after the last record counted once the run is stopping.
    if (!stopped && !reporter.stopRequested()) {
        reporter.skipped(loaded->trailingSkips);
        totals.skipped += loaded->trailingSkips;
    }
    // A script stopped by its own failure ends as usual; one stopped by a failure elsewhere
    // was cut short.
    const ScriptEnd how = stopped && totals.failed == 0 ? ScriptEnd::CutShort : ScriptEnd::Finished;
    reporter.scriptEnded({ref, how, totals, nullptr});
}

}  // namespace slt
