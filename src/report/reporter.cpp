/*
 * Serializes every run event under one mutex: each call updates the shared totals_, takes a Moment
 * of the totals and the time since start_, and passes both to every sink in turn. runStarted
 * restarts the clock, so elapsed times count from the start of the run rather than from
 * construction. stop_ is atomic so stopRequested can be read without the lock.
 */
#include "report/reporter.h"

#include <algorithm>

namespace slt {

Reporter::Reporter(std::vector<Sink*> sinks, bool stopOnFail,
                   std::function<Clock::time_point()> now)
    : sinks_(std::move(sinks)), stopOnFail_(stopOnFail), now_(std::move(now)), start_(now_()) {}

Moment Reporter::momentLocked() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now_() - start_);
    // A clock that reads earlier than start_ gives zero elapsed, never a negative span.
    return {totals_, std::max(elapsed, std::chrono::nanoseconds::zero())};
}

void Reporter::runStarted(std::span<const std::string> runList) {
    const std::lock_guard lock(mu_);
    start_ = now_();
    totals_.total = static_cast<std::int64_t>(runList.size());
    const Moment m = momentLocked();
    for (Sink* s : sinks_)
        s->runStarted(runList, m);
}

void Reporter::scriptStarted(const ScriptRef& script) {
    const std::lock_guard lock(mu_);
    ++totals_.started;
    const Moment m = momentLocked();
    for (Sink* s : sinks_)
        s->scriptStarted(script, m);
}

void Reporter::skipped(std::int64_t n) {
    // Zero skips return before taking the lock.
    if (n == 0) return;
    const std::lock_guard lock(mu_);
    totals_.skipped += n;
}

void Reporter::recordJudged(const ScriptRef& script, const Record& rec, const Verdict& verdict,
                            std::chrono::nanoseconds duration) {
    const std::lock_guard lock(mu_);
    if (verdict.passed) {
        ++totals_.passed;
    } else {
        ++totals_.failed;
        if (stopOnFail_) stop_.store(true, std::memory_order_relaxed);
    }
    const JudgedRecord judged{script, rec, verdict, duration};
    const Moment m = momentLocked();
    for (Sink* s : sinks_)
        s->recordJudged(judged, m);
}

void Reporter::scriptEnded(const EndedScript& ended) {
    const std::lock_guard lock(mu_);
    // Only Finished and Unreadable endings are counted; any other ending changes no total.
    if (ended.how == ScriptEnd::Finished) ++totals_.filesDone;
    if (ended.how == ScriptEnd::Unreadable) ++totals_.unreadable;
    const Moment m = momentLocked();
    for (Sink* s : sinks_)
        s->scriptEnded(ended, m);
}

bool Reporter::runEnded(int stopSignal) {
    const std::lock_guard lock(mu_);
    Moment m = momentLocked();
    m.interrupted = stopSignal != 0;
    m.signal = stopSignal;
    bool ok = true;
    for (Sink* s : sinks_)
        ok = s->runEnded(m) && ok;
    return ok;
}

RunTotals Reporter::totals() const {
    const std::lock_guard lock(mu_);
    return totals_;
}

}  // namespace slt
