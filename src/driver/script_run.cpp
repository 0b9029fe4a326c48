#include "driver/script_run.h"

#include <chrono>

#include "check/judge.h"
#include "script/loader.h"
#include "script/parser.h"

namespace slt {

namespace {

// Whether the run is ending: -stop after a failure, or the interrupt.
bool stopping(const Reporter& reporter, const RunSettings& settings) {
    return reporter.stopRequested() || settings.interrupt.raised();
}

}  // namespace

void runScript(std::string_view path, std::size_t index, Backend& backend, Reporter& reporter,
               const RunSettings& settings) {
    ScriptRef ref{path, index, nullptr};
    // One pass over the whole file before anything is sent: it checks that the script can be
    // read, finds what the script creates, counts the records marked skip and keeps the ones
    // that run.
    auto loaded = loadScript(std::string(path), settings.keepText);
    if (!loaded) {
        reporter.scriptEnded({ref, ScriptEnd::Unreadable, {}, &loaded.error()});
        return;
    }
    if (settings.interrupt.raised()) return;  // it never started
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
        // Nothing after the first failure (-stop) or the interrupt runs or counts as skipped.
        if (stopping(reporter, settings)) {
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
        // A call that the interrupt cut off says nothing about the record: it is not counted.
        if (settings.interrupt.raised()) {
            stopped = true;
            break;
        }
        const Verdict verdict = judge(*rec, answer, labels);
        const auto took =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
        ++(verdict.passed ? totals.passed : totals.failed);
        reporter.recordJudged(ref, *rec, verdict, took);
    }
    // Nor are the skipped records after the last record counted once the run is stopping.
    if (!stopped && !stopping(reporter, settings)) {
        reporter.skipped(loaded->trailingSkips);
        totals.skipped += loaded->trailingSkips;
    }
    // A script stopped by its own failure ends as usual; one stopped by a failure elsewhere
    // was cut short, and one stopped by the interrupt was interrupted.
    ScriptEnd how = ScriptEnd::Finished;
    if (stopped && settings.interrupt.raised()) {
        how = ScriptEnd::Interrupted;
    } else if (stopped && totals.failed == 0) {
        how = ScriptEnd::CutShort;
    }
    reporter.scriptEnded({ref, how, totals, nullptr});
}

}  // namespace slt
