// -rerun-failed through the built program: the fix-and-rerun loop, the old entries that the
// new log keeps (scripts left out by the filters, scripts -stop never started), and the runs
// that end before running anything, which leave the old log as it was.

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"

namespace slt::testing {
namespace {

using namespace std::chrono_literals;
using Names = std::set<std::string>;

const std::string kFailA = "FAIL t/a.test:4: expected error, got ok\n     SQL: SELECT 'a'\n";
const std::string kFailC1 = "FAIL t/c.test:1: expected error, got ok\n     SQL: SELECT 'c'\n";
const std::string kFailC4 = "FAIL t/c.test:4: expected error, got ok\n     SQL: SELECT 'c'\n";

// a fails at line 4, b passes, c fails at lines 1 and 4.
void writeThreeScripts(const TempDir& d) {
    d.write("t/a.test", "statement ok\nSELECT 'a'\n\nstatement error\nSELECT 'a'\n");
    d.write("t/b.test", "statement ok\nSELECT 'b'\n");
    d.write("t/c.test", "statement error\nSELECT 'c'\n\nstatement error\nSELECT 'c'\n");
}

// An old entry told apart from the one a new run would write.
std::string oldEntry(const std::string& script, int line) {
    return "FAIL t/" + script + ".test:" + std::to_string(line) +
           ": expected error, got ok (an earlier run)\n     SQL: SELECT '" + script + "'\n";
}

struct Outcome {
    RunResult result;
    Names sent;
};

Outcome runAgainst(const TempDir& d, std::vector<std::string> args) {
    FakeServer server = acceptingServer();
    args.insert(args.begin(), {"-url", server.url(), "-progress=false", "-color=false"});
    Outcome run{runRunner(args, d.path()), {}};
    run.sent = namesSent(server);
    return run;
}

std::string logOf(const TempDir& d) {
    return readFile(d.path() + "/sqllogictest-failures.log");
}

timespec mtimeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST(RerunFailed, RunsWhatStillFailsUntilNothingDoes) {
    TempDir d;
    writeThreeScripts(d);
    Outcome first = runAgainst(d, {"-dir", "t"});
    EXPECT_EQ(first.result.status, 1);
    EXPECT_EQ(first.sent, (Names{"a", "b", "c"}));
    EXPECT_EQ(logOf(d), kFailA + kFailC1 + kFailC4);

    // Exactly the two failing scripts; -dir and -file are not looked at.
    Outcome again = runAgainst(d, {"-rerun-failed", "-dir", "nowhere", "-file", "nowhere.test"});
    EXPECT_EQ(again.result.status, 1) << again.result.err;
    EXPECT_EQ(again.sent, (Names{"a", "c"}));
    EXPECT_NE(again.result.out.find("passed:  1/4 "), std::string::npos) << again.result.out;
    EXPECT_EQ(logOf(d), kFailA + kFailC1 + kFailC4);

    // c fixed: it runs once more and passes, and then only a is left.
    d.write("t/c.test", "statement ok\nSELECT 'c'\n\nstatement ok\nSELECT 'c'\n");
    Outcome fixed = runAgainst(d, {"-rerun-failed"});
    EXPECT_EQ(fixed.result.status, 1);
    EXPECT_EQ(fixed.sent, (Names{"a", "c"}));
    EXPECT_EQ(logOf(d), kFailA);
    Outcome onlyA = runAgainst(d, {"-rerun-failed"});
    EXPECT_EQ(onlyA.sent, Names{"a"});
    EXPECT_EQ(logOf(d), kFailA);

    // a fixed too: a green run leaves a log without failures (with -v, its passes only), and
    // the next one has nothing to run and leaves that log as it is.
    d.write("t/a.test", "statement ok\nSELECT 'a'\n");
    Outcome green = runAgainst(d, {"-rerun-failed", "-v"});
    EXPECT_EQ(green.result.status, 0);
    EXPECT_EQ(green.sent, Names{"a"});
    EXPECT_EQ(logOf(d), "  ok   t/a.test:1\n");
    Outcome none = runAgainst(d, {"-rerun-failed"});
    EXPECT_EQ(none.result.status, 0);
    EXPECT_EQ(none.result.err, "no failures recorded in sqllogictest-failures.log\n");
    EXPECT_EQ(none.result.out, "");
    EXPECT_TRUE(none.sent.empty());
    EXPECT_EQ(logOf(d), "  ok   t/a.test:1\n");
}

// The old entries of the scripts that the filters leave out come first, unchanged and in
// their old order (which need not be sorted: several workers interleave them); the scripts
// that -stop never started follow the new entries, also unchanged.
TEST(RerunFailed, KeepsOldEntriesOfScriptsThatDidNotRun) {
    const std::string mismatchB =
        "FAIL t/b.test:1: result mismatch\n    want: [2]\n    got:  [1]\n     SQL: SELECT 'b'\n";
    const std::string old = oldEntry("c", 1) + oldEntry("a", 4) + mismatchB + oldEntry("c", 4);
    struct Case {
        std::vector<std::string> args;
        Names sent;
        std::string log;
    } cases[] = {
        {{"-skip", "b|c"}, {"a"}, oldEntry("c", 1) + mismatchB + oldEntry("c", 4) + kFailA},
        {{"-run", "^t/a"}, {"a"}, oldEntry("c", 1) + mismatchB + oldEntry("c", 4) + kFailA},
        {{"-run", "a|b", "-v"},
         {"a", "b"},
         oldEntry("c", 1) + oldEntry("c", 4) + "  ok   t/a.test:1\n" + kFailA +
             "  ok   t/b.test:1\n"},
        // One worker runs the list in order: a fails and the run stops before b and c.
        {{"-stop"}, {"a"}, kFailA + oldEntry("c", 1) + mismatchB + oldEntry("c", 4)},
        {{"-stop", "-skip", "c"}, {"a"}, oldEntry("c", 1) + oldEntry("c", 4) + kFailA + mismatchB},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const std::string& a : c.args)
            what += a + " ";
        SCOPED_TRACE(what);
        TempDir d;
        writeThreeScripts(d);
        d.write("sqllogictest-failures.log", old);
        std::vector<std::string> args = {"-rerun-failed"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = runAgainst(d, args);
        EXPECT_EQ(run.result.status, 1) << run.result.err;
        EXPECT_EQ(run.sent, c.sent);
        EXPECT_EQ(logOf(d), c.log);
    }
}

// Two workers with -stop: a fails while b is in its first record, so b is cut short before
// any of its records failed and c never starts. Both keep their old entries, at the end.
TEST(RerunFailed, ScriptCutShortByStopKeepsItsOldEntries) {
    FakeServer server([](const httplib::Request& req, httplib::Response& res) {
        if (req.body.find("'a'") != std::string::npos) std::this_thread::sleep_for(200ms);
        if (req.body.find("'b'") != std::string::npos) std::this_thread::sleep_for(800ms);
        res.set_content("{}", "application/json");
    });
    TempDir d;
    // Workers take the largest scripts first: a and b at once, c last.
    d.write("t/a.test", "statement error\nSELECT 'a'\n\n# " + std::string(200, 'a') + "\n");
    d.write("t/b.test", "statement ok\nSELECT 'b'\n\nstatement error\nSELECT 'b'\n# " +
                            std::string(100, 'b') + "\n");
    d.write("t/c.test", "statement error\nSELECT 'c'\n");
    d.write("sqllogictest-failures.log", oldEntry("b", 4) + oldEntry("c", 1) + oldEntry("a", 1));
    // Two workers on one server, by two of its names.
    const std::string other = "http://localhost:" + std::to_string(server.port());
    const RunResult r = runRunner({"-url", server.url() + "," + other, "-rerun-failed", "-stop",
                                   "-progress=false", "-color=false"},
                                  d.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(namesSent(server), (Names{"a", "b"}));
    EXPECT_EQ(logOf(d), "FAIL t/a.test:1: expected error, got ok\n     SQL: SELECT 'a'\n" +
                            oldEntry("b", 4) + oldEntry("c", 1));
}

// Nothing to run again: a message, nothing sent, and the old log as it was (not created
// when it was not there). The command-line errors come first, with status 2.
TEST(RerunFailed, NothingToRunLeavesTheOldLog) {
    const std::string passes = "  ok   t/a.test:1\n  ok   t/b.test:1\n";
    const std::string failures = kFailA + kFailC1;
    struct Case {
        std::string what;
        const char* old;  // null: no log
        std::vector<std::string> args;
        int status;
        std::string errStart;
    } cases[] = {
        // A mistyped -log or a missing CI artifact is not a green rerun.
        {"absent log", nullptr, {}, 1, "no failure log at sqllogictest-failures.log\n"},
        {"absent -log", nullptr, {"-log", "missing.log"}, 1, "no failure log at missing.log\n"},
        {"empty log", "", {}, 0, "no failures recorded in sqllogictest-failures.log\n"},
        {"only passes",
         passes.c_str(),
         {},
         0,
         "no failures recorded in sqllogictest-failures.log\n"},
        {"filters leave nothing",
         failures.c_str(),
         {"-run", "b", "-skip", "x"},
         1,
         "no .test files left after the filters -run \"b\" and -skip \"x\"\n"},
        {"filters leave nothing",
         failures.c_str(),
         {"-skip", "t/"},
         1,
         "no .test files left after the filters -skip \"t/\"\n"},
        {"-shard",
         failures.c_str(),
         {"-shard", "1/2"},
         2,
         "-rerun-failed cannot be used with -shard: each machine's failure log is its own\n"
         "Usage of "},
        {"-log ''",
         failures.c_str(),
         {"-log", ""},
         2,
         "-rerun-failed needs a failure log: -log is empty\nUsage of "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        writeThreeScripts(d);
        const std::string log = d.path() + "/sqllogictest-failures.log";
        timespec before{};
        if (c.old != nullptr) {
            d.write("sqllogictest-failures.log", c.old);
            const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), past, 0), 0);
            before = mtimeOf(log);
        }
        std::vector<std::string> args = {"-rerun-failed"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = runAgainst(d, args);
        EXPECT_EQ(run.result.status, c.status);
        EXPECT_TRUE(run.result.err.starts_with(c.errStart)) << run.result.err;
        EXPECT_EQ(run.result.out, "");
        EXPECT_TRUE(run.sent.empty());
        if (c.old == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(log));
            continue;
        }
        EXPECT_EQ(readFile(log), c.old);
        EXPECT_TRUE(sameTime(mtimeOf(log), before));
    }
}

// A script that the log names and that is gone is an unreadable script; the others run, and
// its old entries stay in the new log. Run from the wrong folder, every script is unreadable
// and every entry stays.
TEST(RerunFailed, ScriptNoLongerThereKeepsItsEntries) {
    TempDir d;
    writeThreeScripts(d);
    d.write("sqllogictest-failures.log", oldEntry("gone", 2) + oldEntry("a", 4));
    const Outcome run = runAgainst(d, {"-rerun-failed"});
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err,
              "error in t/gone.test: open t/gone.test: no such file or directory\n");
    EXPECT_EQ(run.sent, Names{"a"});
    EXPECT_EQ(logOf(d), kFailA + oldEntry("gone", 2));

    FakeServer server = acceptingServer();
    const RunResult elsewhere =
        runRunner({"-url", server.url(), "-rerun-failed", "-log", "../sqllogictest-failures.log"},
                  d.path() + "/t");
    EXPECT_EQ(elsewhere.status, 1);
    EXPECT_TRUE(namesSent(server).empty());
    EXPECT_EQ(logOf(d), kFailA + oldEntry("gone", 2));
}

// A path that holds ": " is read back whole: the log's entry names a script that is there.
TEST(RerunFailed, PathHoldingAColonAndASpace) {
    TempDir d;
    d.write("t/a.test:1: b.test", "statement error\nSELECT 'ab'\n");
    const std::string entry =
        "FAIL t/a.test:1: b.test:1: expected error, got ok\n     SQL: SELECT 'ab'\n";
    const Outcome first = runAgainst(d, {"-dir", "t"});
    EXPECT_EQ(first.result.status, 1);
    EXPECT_EQ(logOf(d), entry);
    const Outcome again = runAgainst(d, {"-rerun-failed"});
    EXPECT_EQ(again.result.status, 1);
    EXPECT_EQ(again.result.err, "");
    EXPECT_EQ(again.sent, Names{"ab"});
    EXPECT_EQ(logOf(d), entry);
}

// A path with a line feed cannot be named on one line of the log: each rerun names it and
// fails, and its entry stays, however the other scripts fare.
TEST(RerunFailed, PathHoldingALineFeedIsNeverDropped) {
    TempDir d;
    writeThreeScripts(d);
    d.write("t/x\ny.test", "statement error\nSELECT 'xy'\n");
    std::filesystem::remove(d.path() + "/t/c.test");
    const Outcome first = runAgainst(d, {"-dir", "t"});
    EXPECT_EQ(first.result.status, 1);
    const std::string xy = "FAIL t/x\ny.test:1: expected error, got ok\n     SQL: SELECT 'xy'\n";
    EXPECT_EQ(logOf(d), kFailA + xy);

    const std::string named =
        "cannot run \"t/x\\ny.test\" again: its path holds a line feed, and a failure log "
        "names a script on one line\n";
    const Outcome again = runAgainst(d, {"-rerun-failed"});
    EXPECT_EQ(again.result.status, 1);
    EXPECT_EQ(again.result.err, named);
    EXPECT_EQ(again.sent, Names{"a"});
    EXPECT_EQ(logOf(d), xy + kFailA);

    // a fixed: it passes, the rerun still fails.
    d.write("t/a.test", "statement ok\nSELECT 'a'\n");
    const Outcome fixed = runAgainst(d, {"-rerun-failed"});
    EXPECT_EQ(fixed.result.status, 1);
    EXPECT_EQ(fixed.result.err, named);
    EXPECT_EQ(fixed.sent, Names{"a"});
    EXPECT_EQ(logOf(d), xy);

    // Nothing else left: nothing runs, the log stays.
    const Outcome only = runAgainst(d, {"-rerun-failed"});
    EXPECT_EQ(only.result.status, 1);
    EXPECT_EQ(only.result.err, named);
    EXPECT_TRUE(only.sent.empty());
    EXPECT_EQ(logOf(d), xy);
}

// A start-up step that fails once the log would be written afresh (here the JUnit report's
// folder is missing) ends the run before anything ran: the old failures are not lost.
TEST(RerunFailed, StartUpFailureAfterTheChecksKeepsTheOldLog) {
    const std::string old = oldEntry("c", 1) + oldEntry("a", 4) + oldEntry("c", 4);
    for (const std::vector<std::string>& filters :
         {std::vector<std::string>{}, std::vector<std::string>{"-skip", "c"}}) {
        SCOPED_TRACE(filters.empty() ? "no filter" : "-skip c");
        TempDir d;
        writeThreeScripts(d);
        d.write("sqllogictest-failures.log", old);
        std::vector<std::string> args = {"-rerun-failed", "-junit", "missing/j.xml"};
        args.insert(args.end(), filters.begin(), filters.end());
        const Outcome run = runAgainst(d, args);
        EXPECT_EQ(run.result.status, 1);
        EXPECT_TRUE(run.result.err.starts_with("cannot create JUnit report: ")) << run.result.err;
        EXPECT_TRUE(run.sent.empty());
        EXPECT_EQ(logOf(d), old);
        // And the next run still knows what to run.
        const Outcome next = runAgainst(d, {"-rerun-failed"});
        EXPECT_EQ(next.sent, (Names{"a", "c"}));
    }
}

// An old log whose last entry lost its final line break (a run killed while writing it):
// carried into the new log, that entry still ends its line, so the next run reads every
// entry of it.
TEST(RerunFailed, CarriedEntryWithoutItsLineBreakStaysWhole) {
    TempDir d;
    writeThreeScripts(d);
    const std::string cut = "FAIL t/c.test:1: expected error, got ok\n     SQL: SELECT 'c'";
    d.write("sqllogictest-failures.log", oldEntry("a", 4) + cut);
    const Outcome run = runAgainst(d, {"-rerun-failed", "-skip", "c"});
    EXPECT_EQ(run.sent, Names{"a"});
    EXPECT_EQ(logOf(d), cut + "\n" + kFailA);
    const Outcome next = runAgainst(d, {"-rerun-failed"});
    EXPECT_EQ(next.sent, (Names{"a", "c"}));
    EXPECT_EQ(logOf(d), kFailA + kFailC1 + kFailC4);
}

}  // namespace
}  // namespace slt::testing
