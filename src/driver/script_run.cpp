#include "driver/script_run.h"

#include <chrono>
#include <vector>

#include "check/judge.h"
#include "script/cleanup.h"
#include "script/parser.h"
#include "script/source.h"

namespace slt {

namespace {

// A record that runs, where it stands, and how many skipped records come right before it.
struct Planned {
    ByteSpan block;
    std::int64_t blockLine = 0;
    std::int64_t skippedBefore = 0;
};

struct Plan {
    CreatedObjects created;
    std::vector<Planned> toRun;
    std::int64_t trailingSkips = 0;  // skipped records after the last one that runs
};

// One walk over the whole text before anything is sent: it checks that the script can be
// read, finds what the script creates, and notes where the records to run stand; records
// marked skip are only counted.
Result<Plan> planScript(std::string_view path, std::string_view text) {
    Plan plan;
    std::int64_t skips = 0;
    auto ok = forEachRecord(
        path, text,
        [&](const Record& rec) {
            plan.created.add(rec);
            if (rec.skip) {
                ++skips;
            } else {
                plan.toRun.push_back({rec.block, rec.blockLine, skips});
                skips = 0;
            }
            return true;
        },
        Walk::SkippedQueriesBare);
    if (!ok) return std::unexpected(std::move(ok.error()));
    plan.trailingSkips = skips;
    return plan;
}

}  // namespace

void runScript(std::string_view path, std::size_t index, Backend& backend, Reporter& reporter) {
    ScriptRef ref{path, index, nullptr};
    auto text = loadScript(std::string(path));
    if (!text) {
        reporter.scriptEnded({ref, ScriptEnd::Unreadable, {}, &text.error()});
        return;
    }
    auto plan = planScript(path, text->bytes());
    if (!plan) {
        reporter.scriptEnded({ref, ScriptEnd::Unreadable, {}, &plan.error()});
        return;
    }
    ref.text = &*text;
    reporter.scriptStarted(ref);

    // Leftovers of an earlier run: answers are ignored, whatever they are.
    for (const std::string& stmt : plan->created.dropStatements())
        (void)backend.execQuery(stmt);

    LabelCache labels;
    ScriptTotals totals;
    BlockReader reader(path, text->bytes());
    bool stopped = false;
    for (const Planned& p : plan->toRun) {
        // With -stop, nothing after the first failure runs or counts as skipped.
        if (reporter.stopRequested()) {
            stopped = true;
            break;
        }
        reporter.skipped(p.skippedBefore);
        totals.skipped += p.skippedBefore;
        const Record* rec = reader.at(p.block, p.blockLine);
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
        reporter.skipped(plan->trailingSkips);
        totals.skipped += plan->trailingSkips;
    }
    // A script stopped by its own failure ends as usual; one stopped by a failure elsewhere
    // was cut short.
    const ScriptEnd how = stopped && totals.failed == 0 ? ScriptEnd::CutShort : ScriptEnd::Finished;
    reporter.scriptEnded({ref, how, totals, nullptr});
}

}  // namespace slt
