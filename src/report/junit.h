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
    std::string failures;  // its failure entries, exactly as the failure log writes them
    std::string error;     // why it could not be read
};

// The JUnit XML document of a run: one test suite "sqllogictest" with a test case per
// script, in the order given, and the run's wall-clock time.
std::string junitReport(std::span<const TestCase> cases, std::chrono::nanoseconds wallTime);

// Collects every script's outcome and writes the report when the run ends, in the run
// list's order whatever the order in which scripts finished, through `file` (renamed into
// place). A report that cannot be written is said on `errFd` and fails the run.
class JUnitSink : public Sink {
  public:
    JUnitSink(StagedFile& file, int errFd) : file_(file), errFd_(errFd) {}

    void runStarted(std::span<const std::string> runList, const Moment& m) override;
    void scriptStarted(const ScriptRef& s, const Moment& m) override;
    void recordJudged(const JudgedRecord& r, const Moment& m) override;
    void scriptEnded(const EndedScript& e, const Moment& m) override;
    bool runEnded(const Moment& m) override;

  private:
    TestCase* caseOf(const ScriptRef& s);

    StagedFile& file_;
    int errFd_;
    std::vector<TestCase> cases_;
};

}  // namespace slt
