#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "report/sink.h"
#include "report/staged_file.h"

namespace slt {

// One script of the run list as the JUnit report shows it.
struct TestCase {
    enum class State {
        Waiting,  // never started
        Running,  // started, not ended
        Ended,
    };
    std::string name;  // the path as in the run list
    State state = State::Waiting;
    ScriptEnd end = ScriptEnd::Finished;   // how it ended, once Ended
    std::chrono::nanoseconds startedAt{};  // since the run started
    std::chrono::nanoseconds time{};       // from its start to its end
    std::int64_t judged = 0;
    std::int64_t failed = 0;
    std::string failures;      // its failure entries, exactly as the failure log writes them
    std::string error;         // why it could not be read
    bool interrupted = false;  // the run was interrupted before this script was done
};

// What a test case counts as in the suite's totals. An interrupted script is an error, and a
// failure too when one of its records failed.
enum class CaseOutcome { Passed, Failed, Error, Skipped, Interrupted, FailedInterrupted };

// The <testcase> element of `c`, and what it counts as.
struct CaseXml {
    std::string xml;
    CaseOutcome outcome = CaseOutcome::Passed;
};
CaseXml testCaseXml(const TestCase& c);

// The suite's totals over its test cases.
struct SuiteCounts {
    std::int64_t tests = 0, failures = 0, errors = 0, skipped = 0;
    void add(CaseOutcome o);
};

// The document around the test cases: one test suite "sqllogictest" with the totals and the
// run's wall-clock time.
std::string junitHead(const SuiteCounts& n, std::chrono::nanoseconds wallTime);
std::string junitTail();

// The whole JUnit XML document of a run, the test cases in the order given.
std::string junitReport(std::span<const TestCase> cases, std::chrono::nanoseconds wallTime);

// Collects every script's outcome and writes the report when the run ends, in the run
// list's order whatever the order in which scripts finished, through `file` (renamed into
// place). A script's test case is made when it ends, so that only the report's own text is
// kept. A report that cannot be written is said on `errFd` and fails the run.
class JUnitSink : public Sink {
  public:
    JUnitSink(StagedFile& file, int errFd) : file_(file), errFd_(errFd) {}

    void runStarted(std::span<const std::string> runList, const Moment& m) override;
    void scriptStarted(const ScriptRef& s, const Moment& m) override;
    void recordJudged(const JudgedRecord& r, const Moment& m) override;
    void scriptEnded(const EndedScript& e, const Moment& m) override;
    bool runEnded(const Moment& m) override;

  private:
    struct Slot {
        TestCase state;
        CaseXml done;  // once the script ended
    };
    Slot* slotOf(const ScriptRef& s);

    StagedFile& file_;
    int errFd_;
    std::vector<Slot> slots_;
};

}  // namespace slt
