#include "driver/script_run.h"

#include <chrono>
#include <optional>

#include "check/command_check.h"
#include "check/judge.h"
#include "check/strict.h"
#include "common/pause.h"
#include "driver/script_variables.h"
#include "driver/shell_command.h"
#include "script/include_files.h"
#include "script/load.h"

namespace slt {

namespace {

// The failure message of a record that failed every one of its attempts.
void noteRetries(Verdict& v, std::int64_t retries) {
    const std::string note = " (after " + std::to_string(retries) + " retries)";
    v.message.insert(std::min(v.message.find('\n'), v.message.size()), note);
}

// The records of one script that was read, run in order.
class ScriptRun {
  public:
    ScriptRun(const ScriptRef& ref, const LoadedScript& loaded, Backend& backend,
              Reporter& reporter, const RunSettings& settings, ScriptVariables& vars)
        : ref_(ref),
          loaded_(loaded),
          backend_(backend),
          reporter_(reporter),
          settings_(settings),
          strict_(settings.strict),
          interrupt_(settings.interrupt),
          vars_(vars) {}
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
    void runStep(const Step& step);
    void runRecord(const Record& rec);
    std::optional<Verdict> attempt(const Record& rec, LabelCache& labels);
    void judged(const Record& rec, const Verdict& v, std::chrono::nanoseconds took);
    void failAt(const Record& where, const Verdict& v);

    const ScriptRef& ref_;
    const LoadedScript& loaded_;
    Backend& backend_;
    Reporter& reporter_;
    const RunSettings& settings_;
    bool strict_;
    const Interrupt& interrupt_;
    ScriptVariables& vars_;
    LabelCache labels_;
    ScriptTotals totals_;
    bool stopped_ = false;
    Record sent_;           // the record of the last attempt, its SQL as sent
    std::string sentText_;  // that SQL
};

ScriptTotals ScriptRun::run(bool& stopped) {
    for (const Step& step : loaded_.steps) {
        if (step.kind == StepKind::Unrecognised) {
            // Under -strict a block of no recognised shape fails where it stands.
            if (strict_ && !stopping()) failAt(step.record, unrecognisedBlock(step.record.header));
            continue;
        }
        if (stopping()) break;
        runStep(step);
    }
    // A script with text but no record (a wrong file, a typo in every header) fails; an
    // empty file has nothing to mistake.
    if (strict_ && loaded_.recordCount == 0 && loaded_.bytes() > 0 && !stopping()) {
        Record first;
        first.line = 1;
        failAt(first, noRecords());
    }
    // Nor are the skipped records after the last record counted once the run is stopping.
    if (!stopped_ && !reporter_.stopRequested() && !interrupt_.raised()) {
        reporter_.skipped(loaded_.trailingSkips);
        totals_.skipped += loaded_.trailingSkips;
    }
    stopped = stopped_;
    return totals_;
}

void ScriptRun::runStep(const Step& step) {
    switch (step.kind) {
        case StepKind::Sleep:
            if (!pauseUnlessInterrupted(std::chrono::nanoseconds(step.waitNs), interrupt_))
                stopped_ = true;
            return;
        case StepKind::Malformed:
            failAt(step.record, Verdict::fail(FailureKind::Malformed, std::string(step.message)));
            return;
        case StepKind::Record:
            reporter_.skipped(step.skippedBefore);
            totals_.skipped += step.skippedBefore;
            runRecord(step.record);
            return;
        case StepKind::Unrecognised:
            return;
    }
}

// A record runs again after its back-off while it fails, as often as its retry clause says;
// its verdict is that of its last attempt, and only that attempt keeps values under a label.
void ScriptRun::runRecord(const Record& rec) {
    const auto start = Clock::now();
    for (std::int64_t n = 0;; ++n) {
        const bool last = n >= rec.retries;
        LabelCache trial;
        if (!last) trial = labels_;
        std::optional<Verdict> verdict = attempt(rec, last ? labels_ : trial);
        if (!verdict) {
            // A call that the interrupt cut off says nothing about the record: not counted.
            stopped_ = true;
            return;
        }
        if (verdict->passed || last) {
            if (!last) labels_ = std::move(trial);
            if (!verdict->passed && rec.retries > 0) noteRetries(*verdict, rec.retries);
            judged(sent_, *verdict, Clock::now() - start);
            return;
        }
        if (!pauseUnlessInterrupted(std::chrono::nanoseconds(rec.backoffNs), interrupt_)) {
            stopped_ = true;
            return;
        }
    }
}

// One attempt: the text as sent (variables replaced), sent and judged; none when the interrupt
// cut it off.
std::optional<Verdict> ScriptRun::attempt(const Record& rec, LabelCache& labels) {
    sent_ = rec;
    if (rec.substitute) {
        auto text = vars_.substitute(rec.sql);
        if (!text) return Verdict::fail(FailureKind::NotRun, text.error());
        sentText_ = std::move(*text);
        sent_.sql = sentText_;
    }
    if (rec.isSystem()) {
        if (!settings_.trusted) return commandNotTrusted();
        const CommandResult r =
            runShellCommand(std::string(sent_.sql), settings_.timeout, interrupt_);
        if (interrupt_.raised()) return std::nullopt;
        return judgeCommand(sent_, r);
    }
    const auto answer = backend_.execOn(sent_.connection, sent_.sql);
    if (interrupt_.raised()) return std::nullopt;
    return judge(sent_, answer, labels, strict_);
}

// A record of an included file names the file and line where it is written, and one inside
// loops the values it ran with, at the start of its message.
void ScriptRun::judged(const Record& rec, const Verdict& v, std::chrono::nanoseconds took) {
    ++(v.passed ? totals_.passed : totals_.failed);
    if (v.passed || (rec.writtenFile.empty() && rec.loopValues.empty())) {
        reporter_.recordJudged(ref_, rec, v, took);
        return;
    }
    Verdict placed = v;
    std::string head;
    if (!rec.writtenFile.empty())
        head.append(rec.writtenFile)
            .append(":")
            .append(std::to_string(rec.writtenLine))
            .append(": ");
    if (!rec.loopValues.empty()) head.append(rec.loopValues).append(" ");
    placed.message.insert(0, head);
    reporter_.recordJudged(ref_, rec, placed, took);
}

// A failure that belongs to no record: it stands where `where` does and has no SQL text.
void ScriptRun::failAt(const Record& where, const Verdict& v) {
    Record rec;
    rec.file = ref_.path;
    rec.line = where.line;
    rec.writtenFile = where.writtenFile;
    rec.writtenLine = where.writtenLine;
    rec.loopValues = where.loopValues;
    judged(rec, v, std::chrono::nanoseconds::zero());
}

// What a script may include without -trusted: the run's folder, and the script's own.
ReadOptions readOptions(std::string_view path, const RunSettings& settings) {
    ReadOptions opts{.engines = settings.engines,
                     .keepWhole = settings.keepText,
                     .keepSkipped = false,
                     .wakeFd = settings.interrupt.wakeFd(),
                     .trusted = settings.trusted,
                     .includeRoots = {}};
    for (const std::string& dir : settings.includeDirs)
        opts.includeRoots.push_back(includeRoot(dir));
    const std::size_t slash = path.rfind('/');
    opts.includeRoots.push_back(includeRoot(
        slash == std::string_view::npos ? "." : std::string(path.substr(0, slash + 1))));
    return opts;
}

}  // namespace

void runScript(std::string_view path, std::size_t index, Backend& backend, Reporter& reporter,
               const RunSettings& settings) {
    ScriptRef ref{path, index, nullptr};
    // One pass over the whole file (and the files it includes) before anything is sent: it
    // checks that the script can be read, finds what the script creates, counts the records
    // marked skip and keeps the ones that run.
    auto loaded = loadScript(std::string(path), readOptions(path, settings));
    // It never started: the interrupt came while it was read, or cut that short.
    if (settings.interrupt.raised()) return;
    if (!loaded) {
        reporter.scriptEnded({ref, ScriptEnd::Unreadable, {}, &loaded.error()});
        return;
    }
    ref.text = &loaded->text();
    ref.included = loaded->included;
    reporter.scriptStarted(ref);

    ScriptVariables vars(settings.trusted, backend.databaseName());
    // Leftovers of an earlier run, on the default session: answers are ignored, whatever
    // they are.
    for (const std::string& stmt : vars.dropStatements(*loaded))
        (void)backend.execQuery(stmt);

    bool stopped = false;
    ScriptTotals totals;
    {
        ScriptRun run(ref, *loaded, backend, reporter, settings, vars);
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
