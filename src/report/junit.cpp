#include "report/junit.h"

#include "common/io.h"
#include "report/failure_log.h"
#include "report/format.h"
#include "report/xml.h"

namespace slt {

namespace {

using std::chrono::nanoseconds;

enum class Outcome { Passed, Failed, Error, Skipped };

struct Counts {
    std::int64_t tests = 0, failures = 0, errors = 0, skipped = 0;
};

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
Outcome appendCaseBody(std::string& out, const TestCase& c) {
    if (c.state == TestCase::State::Waiting) {
        appendSkipped(out, "not run");  // the run stopped before it
        return Outcome::Skipped;
    }
    if (c.state == TestCase::State::Ended && c.end == ScriptEnd::Unreadable) {
        out += "      <error message=\"";
        xml::appendAttribute(out, c.error);
        out += "\"/>\n";
        return Outcome::Error;
    }
    if (c.failed > 0) {
        appendFailure(out, c);
        return Outcome::Failed;
    }
    // Started but not done: the run stopped on a failure elsewhere.
    if (c.state == TestCase::State::Running || c.end == ScriptEnd::CutShort) {
        appendSkipped(out, "not finished");
        return Outcome::Skipped;
    }
    if (c.judged == 0) {
        appendSkipped(out, "");
        return Outcome::Skipped;
    }
    return Outcome::Passed;
}

void appendCounts(std::string& out, const Counts& n, nanoseconds wallTime) {
    out += " tests=\"" + std::to_string(n.tests) + "\" failures=\"" + std::to_string(n.failures) +
           "\" errors=\"" + std::to_string(n.errors) + "\" skipped=\"" + std::to_string(n.skipped) +
           "\" time=\"" + secondsText(wallTime) + "\"";
}

}  // namespace

std::string junitReport(std::span<const TestCase> cases, nanoseconds wallTime) {
    Counts n;
    std::string body;
    for (const TestCase& c : cases) {
        std::string inner;
        switch (appendCaseBody(inner, c)) {
            case Outcome::Passed:
                break;
            case Outcome::Failed:
                ++n.failures;
                break;
            case Outcome::Error:
                ++n.errors;
                break;
            case Outcome::Skipped:
                ++n.skipped;
                break;
        }
        ++n.tests;
        body += "    <testcase classname=\"sqllogictest\" name=\"";
        xml::appendAttribute(body, c.name);
        body += "\" time=\"" + secondsText(c.time) + "\"";
        if (inner.empty()) {
            body += "/>\n";
        } else {
            body += ">\n" + inner + "    </testcase>\n";
        }
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
    appendCounts(out, n, wallTime);
    out += ">\n  <testsuite name=\"sqllogictest\"";
    appendCounts(out, n, wallTime);
    out += ">\n" + body + "  </testsuite>\n</testsuites>\n";
    return out;
}

TestCase* JUnitSink::caseOf(const ScriptRef& s) {
    return s.index < cases_.size() ? &cases_[s.index] : nullptr;
}

void JUnitSink::runStarted(std::span<const std::string> runList, const Moment&) {
    cases_.assign(runList.size(), TestCase{});
    for (std::size_t i = 0; i < runList.size(); ++i)
        cases_[i].name = runList[i];
}

void JUnitSink::scriptStarted(const ScriptRef& s, const Moment& m) {
    if (TestCase* c = caseOf(s)) {
        c->state = TestCase::State::Running;
        c->startedAt = m.elapsed;
    }
}

void JUnitSink::recordJudged(const JudgedRecord& r, const Moment&) {
    TestCase* c = caseOf(r.script);
    if (c == nullptr) return;
    ++c->judged;
    if (r.verdict.passed) return;
    ++c->failed;
    c->failures += failureEntry(r.record, r.verdict.message);
}

void JUnitSink::scriptEnded(const EndedScript& e, const Moment& m) {
    TestCase* c = caseOf(e.script);
    if (c == nullptr) return;
    // A script that could not be read never started: it took no time.
    if (c->state == TestCase::State::Running) c->time = m.elapsed - c->startedAt;
    c->state = TestCase::State::Ended;
    c->end = e.how;
    if (e.error != nullptr) c->error = e.error->text();
}

bool JUnitSink::runEnded(const Moment& m) {
    auto written = file_.commit(junitReport(cases_, m.elapsed));
    if (written) return true;
    writeAll(errFd_, "cannot write JUnit report: " + written.error().text() + "\n");
    return false;
}

}  // namespace slt
