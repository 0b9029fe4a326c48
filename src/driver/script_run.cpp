#include "driver/script_run.h"

#include <chrono>

#include "check/judge.h"
#include "check/strict.h"
#include "script/load.h"

namespace slt {

namespace {

// The records of one script that was read, run in order.
class ScriptRun {
  public:
    ScriptRun(const ScriptRef& ref, const LoadedScript& loaded, Backend& backend,
              Reporter& reporter, const RunSettings& settings)
        : ref_(ref),
          loaded_(loaded),
          backend_(backend),
          reporter_(reporter),
          strict_(settings.strict),
          interrupt_(settings.interrupt) {}
    ~ScriptRun() { backend_.endScriptSessions(); }
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

    // Runs the records; the script's totals, and whether a failure (here or elsewhere)
    // stopped it before all of them ran.
    ScriptTotals run(bool& stopped);

  private:
    // Nothing after the first failure (-stop) or the interrupt runs or counts as skipped:
    // asked before anything runs.
    bool stopping() {
        if (reporter_.stopRequested() || interrupt_.raised()) stopped_ = true;
        return stopped_;
    }
    void runRecord(const Record& rec);
    void judged(const Record& rec, const Verdict& v, std::chrono::nanoseconds took);
    void failAt(std::int64_t line, const Verdict& v);

    const ScriptRef& ref_;
    const LoadedScript& loaded_;
    Backend& backend_;
    Reporter& reporter_;
    bool strict_;
    const Interrupt& interrupt_;
    LabelCache labels_;
    ScriptTotals totals_;
    bool stopped_ = false;
};

ScriptTotals ScriptRun::run(bool& stopped) {
    for (const Step& step : loaded_.steps) {
        if (step.kind == StepKind::Unrecognised) {
            // Under -strict a block of no recognised shape fails where it stands.
            if (strict_ && !stopping())
                failAt(step.record.line, unrecognisedBlock(step.record.header));
            continue;
        }
        if (stopping()) break;
        reporter_.skipped(step.skippedBefore);
        totals_.skipped += step.skippedBefore;
        runRecord(step.record);
    }
    // A script with text but no record (a wrong file, a typo in every header) fails; an
    // empty file has nothing to mistake.
    if (strict_ && loaded_.recordCount == 0 && loaded_.bytes() > 0 && !stopping()) {
        failAt(1, noRecords());
    }
    // Nor are the skipped records after the last record counted once the run is stopping.
    if (!stopped_ && !reporter_.stopRequested() && !interrupt_.raised()) {
        reporter_.skipped(loaded_.trailingSkips);
        totals_.skipped += loaded_.trailingSkips;
    }
    stopped = stopped_;
    return totals_;
}

void ScriptRun::runRecord(const Record& rec) {
    const auto start = Clock::now();
    const auto answer = backend_.execOn(rec.connection, rec.sql);
    // A call that the interrupt cut off says nothing about the record: it is not counted.
    if (interrupt_.raised()) {
        stopped_ = true;
        return;
    }
    const Verdict verdict = judge(rec, answer, labels_, strict_);
    judged(rec, verdict, Clock::now() - start);
}

void ScriptRun::judged(const Record& rec, const Verdict& v, std::chrono::nanoseconds took) {
    ++(v.passed ? totals_.passed : totals_.failed);
    reporter_.recordJudged(ref_, rec, v, took);
}

// A failure that belongs to no record: it stands at `line` and has no SQL text.
void ScriptRun::failAt(std::int64_t line, const Verdict& v) {
    Record rec;
    rec.file = ref_.path;
    rec.line = line;
    judged(rec, v, std::chrono::nanoseconds::zero());
}

}  // namespace

void runScript(std::string_view path, std::size_t index, Backend& backend, Reporter& reporter,
               const RunSettings& settings) {
    ScriptRef ref{path, index, nullptr};
    // One pass over the whole file before anything is sent: it checks that the script can be
    // read, finds what the script creates, counts the records marked skip and keeps the ones
    // that run.
    auto loaded = loadScript(
        std::string(path), {.keepWhole = settings.keepText, .wakeFd = settings.interrupt.wakeFd()});
    // It never started: the interrupt came while it was read, or cut that short.
    if (settings.interrupt.raised()) return;
    if (!loaded) {
        reporter.scriptEnded({ref, ScriptEnd::Unreadable, {}, &loaded.error()});
        return;
    }
    ref.text = &loaded->text();
    reporter.scriptStarted(ref);

    // Leftovers of an earlier run, on the default session: answers are ignored, whatever
    // they are.
    for (const std::string& stmt : loaded->dropStatements)
        (void)backend.execQuery(stmt);

    bool stopped = false;
    ScriptTotals totals;
    {
        ScriptRun run(ref, *loaded, backend, reporter, settings);
        totals = run.run(stopped);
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
