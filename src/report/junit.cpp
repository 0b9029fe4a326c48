/*
 * Builds the JUnit XML report: each test case's element is made from a TestCase and counted in
 * SuiteCounts as passed, failed, errored or skipped. JUnitSink keeps one slot per script of the
 * run list, found by the script's index, and fills it from the script and record events. A case's
 * XML is made as soon as its script ends, so only the finished text is kept. At the end of the run
 * the head, whose counts need every outcome, is written first, then the cases in run-list order,
 * and then the file is committed.
 */
#include "report/junit.h"

#include "common/io.h"
#include "report/failure_log.h"
#include "report/format.h"
#include "report/xml.h"

namespace slt {

namespace {

using std::chrono::nanoseconds;

std::string secondsText(nanoseconds d) {
    return fixedText(toSeconds(d), 3);
}

void appendSkipped(std::string& out, std::string_view message) {
    out += "      <skipped";
    if (!message.empty()) {
        out += " message=\"";
        xml::appendAttribute(out, message);
        out += '"';
    }
    out += "/>\n";
}

void appendFailure(std::string& out, const TestCase& c) {
    out += "      <failure message=\"";
    out += std::to_string(c.failed) + " of " + std::to_string(c.judged) + " records failed";
    out += "\">";
    xml::appendText(out, c.failures);
    out += "</failure>\n";
}

// The elements inside the test case of `c`, and what the suite counts it as.
CaseOutcome appendCaseBody(std::string& out, const TestCase& c) {
    if (c.state == TestCase::State::Waiting) {
        appendSkipped(out, c.interrupted ? "interrupted" : "not run");  // the run stopped first
        return CaseOutcome::Skipped;
    }
    if (c.interrupted) {
        // Cut short by the interrupt: its failures so far, then why it is not done.
        if (c.failed > 0) appendFailure(out, c);
        out += "      <error message=\"interrupted\"/>\n";
        // A case that failed and was also cut short by the interrupt counts as both a failure and
        // an error in SuiteCounts::add.
        return c.failed > 0 ? CaseOutcome::FailedInterrupted : CaseOutcome::Interrupted;
    }
    if (c.state == TestCase::State::Ended && c.end == ScriptEnd::Unreadable) {
        out += "      <error message=\"";
        xml::appendAttribute(out, c.error);
        out += "\"/>\n";
        return CaseOutcome::Error;
    }
    if (c.failed > 0) {
        appendFailure(out, c);
        return CaseOutcome::Failed;
    }
    // Started but not done: the run stopped on a failure elsewhere.
    if (c.state == TestCase::State::Running || c.end == ScriptEnd::CutShort) {
        appendSkipped(out, "not finished");
        return CaseOutcome::Skipped;
    }
    // Ended normally but judged no record: an empty skipped element, without a message.
    if (c.judged == 0) {
        appendSkipped(out, "");
        return CaseOutcome::Skipped;
    }
    return CaseOutcome::Passed;
}

std::string countsText(const SuiteCounts& n, nanoseconds wallTime) {
    return " tests=\"" + std::to_string(n.tests) + "\" failures=\"" + std::to_string(n.failures) +
           "\" errors=\"" + std::to_string(n.errors) + "\" skipped=\"" + std::to_string(n.skipped) +
           "\" time=\"" + secondsText(wallTime) + "\"";
}

// Written to the file in pieces of about this size.
constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

void SuiteCounts::add(CaseOutcome o) {
    ++tests;
    // Example: FailedInterrupted raises tests, failures and errors by one each, so failures,
    // errors and skipped need not add up to tests.
    if (o == CaseOutcome::Failed || o == CaseOutcome::FailedInterrupted) ++failures;
    if (o == CaseOutcome::Error || o == CaseOutcome::Interrupted ||
        o == CaseOutcome::FailedInterrupted) {
        ++errors;
    }
    if (o == CaseOutcome::Skipped) ++skipped;
}

CaseXml testCaseXml(const TestCase& c) {
    std::string inner;
    const CaseOutcome outcome = appendCaseBody(inner, c);
    std::string out = "    <testcase classname=\"sqllogictest\" name=\"";
    xml::appendAttribute(out, c.name);
    out += "\" time=\"" + secondsText(c.time) + "\"";
    // A passed case has no inner element and is written self-closing.
    if (inner.empty()) {
        out += "/>\n";
    } else {
        out += ">\n" + inner + "    </testcase>\n";
    }
    return {std::move(out), outcome};
}

std::string junitHead(const SuiteCounts& n, nanoseconds wallTime) {
    const std::string counts = countsText(n, wallTime);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + counts +
           ">\n  <testsuite name=\"sqllogictest\"" + counts + ">\n";
}

std::string junitTail() {
    return "  </testsuite>\n</testsuites>\n";
}

std::string junitReport(std::span<const TestCase> cases, nanoseconds wallTime) {
    SuiteCounts n;
    std::string body;
    for (const TestCase& c : cases) {
        const CaseXml x = testCaseXml(c);
        n.add(x.outcome);
        body += x.xml;
    }
    return junitHead(n, wallTime) + body + junitTail();
}

JUnitSink::Slot* JUnitSink::slotOf(const ScriptRef& s) {
    // An index beyond the run list, as for any event before runStarted, finds no slot, and that
    // event is dropped.
    return s.index < slots_.size() ? &slots_[s.index] : nullptr;
}

void JUnitSink::runStarted(std::span<const std::string> runList, const Moment&) {
    // The slots are replaced here, so runStarted must come before the script events for them to be
    // recorded.
    slots_.assign(runList.size(), Slot{});
    for (std::size_t i = 0; i < runList.size(); ++i)
        slots_[i].state.name = runList[i];
}

void JUnitSink::scriptStarted(const ScriptRef& s, const Moment& m) {
    if (Slot* slot = slotOf(s)) {
        slot->state.state = TestCase::State::Running;
        slot->state.startedAt = m.elapsed;
    }
}

void JUnitSink::recordJudged(const JudgedRecord& r, const Moment&) {
    Slot* slot = slotOf(r.script);
    if (slot == nullptr) return;
    TestCase& c = slot->state;
    ++c.judged;
    if (r.verdict.passed) return;
    ++c.failed;
    c.failures += failureEntry(r.record, r.verdict.message);
}

void JUnitSink::scriptEnded(const EndedScript& e, const Moment& m) {
    Slot* slot = slotOf(e.script);
    if (slot == nullptr) return;
    TestCase& c = slot->state;
    // A script that could not be read never started: it took no time.
    if (c.state == TestCase::State::Running) c.time = m.elapsed - c.startedAt;
    c.state = TestCase::State::Ended;
    c.end = e.how;
    c.interrupted = e.how == ScriptEnd::Interrupted;
    if (e.error != nullptr) c.error = e.error->text();
    slot->done = testCaseXml(c);
    c.failures = std::string();  // its text is in the test case now
}

bool JUnitSink::runEnded(const Moment& m) {
    SuiteCounts n;
    for (Slot& slot : slots_) {
        TestCase& c = slot.state;
        // Scripts that never ended get their XML only now: a running one is timed up to the end of
        // the run, and running and waiting ones are marked interrupted when the run was.
        if (c.state != TestCase::State::Ended) {
            if (c.state == TestCase::State::Running) c.time = m.elapsed - c.startedAt;
            c.interrupted = m.interrupted;
            slot.done = testCaseXml(c);
        }
        n.add(slot.done.outcome);
    }
    // The head carries the totals, which is why every outcome is counted in a first pass before
    // any case is written.
    std::string chunk = junitHead(n, m.elapsed);
    for (Slot& slot : slots_) {
        chunk += slot.done.xml;
        // Each case's XML is freed once copied, and the text goes out in pieces of about kChunk
        // bytes, so the whole report is never held at once.
        slot.done.xml = std::string();
        if (chunk.size() >= kChunk) {
            file_.write(chunk);
            chunk.clear();
        }
    }
    chunk += junitTail();
    file_.write(chunk);
    // When the commit fails, the error goes to errFd_ and runEnded returns false.
    auto written = file_.commit();
    if (written) return true;
    writeAll(errFd_, "cannot write JUnit report: " + written.error().text() + "\n");
    return false;
}

}  // namespace slt
