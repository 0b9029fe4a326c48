// Several workers, each with its own reference server: the same counts, status lines and log
// entries as one worker, isolation of the servers, -stop, and a dead server on one worker.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/support.h"

namespace slt::testing {
namespace {

// `n` statements that fill `table`, each followed by a query of the count so far: a query
// fails as soon as another script's rows reach the same table.
std::string countingScript(const std::string& table, int n, int firstValue) {
    std::string s = "statement ok\nCREATE TABLE " + table + " (a INTEGER)\n\n";
    for (int i = 1; i <= n; ++i) {
        s += "statement ok\nINSERT INTO " + table + " VALUES(" + std::to_string(firstValue + i) +
             ")\n\n";
        s += "query I\nSELECT count(*) FROM " + table + "\n----\n" + std::to_string(i) + "\n\n";
    }
    return s;
}

// A tree of scripts that do not depend on each other: passing ones of several sizes, some
// with failures, some with skipped records, one that cannot be read.
void writeParallelTree(const TempDir& d) {
    d.write("t/a.test", countingScript("ta", 40, 0));
    d.write("t/b.test", countingScript("tb", 10, 0) +
                            "query I\nSELECT 1\n----\n2\n\nstatement error\nSELECT 1\n\n");
    d.write("t/c.test", "skipif ordwyn\nstatement ok\nSELECT 1\n\nquery T\nSELECT 'x'\n----\nx\n");
    d.write("t/sub/d.test", countingScript("td", 25, 100) + "query I\nSELECT 7\n----\n7\n");
    d.write("t/sub/e.test", "onlyif other\nquery I\nSELECT 1\n----\n1\n\n" +
                                countingScript("te", 5, 0) + "query I\nSELECT 3\n----\n4\n");
    d.write("t/f.test", std::string(70000, 'x') + "\n");  // a line too long: unreadable
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Parallel, SameCountsStatusLinesAndLogAsOneWorker) {
    TempDir d;
    writeParallelTree(d);
    RefServer s1, s2, s3;
    const RunResult one = runRunner({"-url", s1.url(), "-dir", "t", "-log", "one.log"}, d.path());
    const RunResult three =
        runRunner({"-j", "3", "-url", s1.url() + "," + s2.url() + "," + s3.url(), "-dir", "t",
                   "-log", "three.log"},
                  d.path());
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(three.status, 1);
    const Summary a = readSummary(one.out);
    const Summary b = readSummary(three.out);
    EXPECT_EQ(a.passed, 81 + 21 + 1 + 52 + 11);
    EXPECT_EQ(b.passed, a.passed);
    EXPECT_EQ(b.failed, a.failed);
    EXPECT_EQ(a.failed, 3);
    EXPECT_EQ(b.skipped, a.skipped);
    EXPECT_EQ(a.skipped, 2);
    EXPECT_EQ(sorted(statusLines(three.out)), sorted(statusLines(one.out)));
    EXPECT_EQ(statusLines(one.out).size(), 5u);
    EXPECT_EQ(sorted(logEntries(readFile(d.path() + "/three.log"))),
              sorted(logEntries(readFile(d.path() + "/one.log"))));
    EXPECT_EQ(three.err, one.err);
    EXPECT_EQ(one.err, "error in t/f.test: line scanner: token too long\n");
}

TEST(Parallel, WorkersNeverSeeEachOthersRows) {
    TempDir d;
    // Four scripts on the same table: on one shared database their counts would clash.
    for (int i = 0; i < 4; ++i)
        d.write("t/s" + std::to_string(i) + ".test", countingScript("t1", 60, 1000 * i));
    RefServer s1, s2, s3, s4;
    const RunResult r =
        runRunner({"-url", s1.url() + "," + s2.url() + "," + s3.url() + "," + s4.url(), "-dir", "t",
                   "-log", ""},
                  d.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readSummary(r.out).passed, 4 * (1 + 2 * 60));
    EXPECT_EQ(readSummary(r.out).failed, 0);
}

TEST(Parallel, StopEndsEveryWorkerAfterTheFirstFailure) {
    TempDir d;
    d.write("t/a.test", "query I\nSELECT 1\n----\n1\n\nquery I\nSELECT 1\n----\n2\n\n" +
                            countingScript("ta", 50, 0));
    for (const char* name : {"t/b.test", "t/c.test", "t/d.test"})
        d.write(name, countingScript("tx", 400, 0));
    RefServer s1, s2;
    const RunResult r =
        runRunner({"-j", "2", "-url", s1.url() + "," + s2.url(), "-dir", "t", "-stop"}, d.path());
    EXPECT_EQ(r.status, 1);
    const Summary s = readSummary(r.out);
    EXPECT_EQ(s.failed, 1);
    // Nothing started after the failure: far fewer records than the scripts hold.
    EXPECT_LT(s.passed, 3 * 801);
    // The script with the failure says so; scripts cut short elsewhere say nothing.
    const std::vector<std::string> lines = statusLines(r.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "a.test 1 FAILED"), 1) << r.out;
    for (const std::string& l : lines)
        EXPECT_TRUE(l.ends_with(" ok") || l == "a.test 1 FAILED") << l;
    EXPECT_EQ(logEntries(readFile(d.path() + "/sqllogictest-failures.log")).size(), 1u);
}

TEST(Parallel, DeadServerFailsOnlyItsWorkersRecords) {
    TempDir d;
    for (int i = 0; i < 6; ++i)
        d.write("t/s" + std::to_string(i) + ".test", countingScript("t1", 20, 0));
    RefServer live;
    const RunResult r = runRunner(
        {"-url", live.url() + ",http://127.0.0.1:9", "-dir", "t", "-log", "f.log"}, d.path());
    EXPECT_EQ(r.status, 1);
    const Summary s = readSummary(r.out);
    EXPECT_GT(s.passed, 0);
    EXPECT_GT(s.failed, 0);
    EXPECT_EQ(s.passed + s.failed, 6 * (1 + 2 * 20));
    const std::string log = readFile(d.path() + "/f.log");
    for (const std::string& e : logEntries(log))
        EXPECT_NE(e.find(": http error: "), std::string::npos) << e;
}

TEST(Parallel, CommandLineErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string firstLine;
    } cases[] = {
        {{"-j", "0"}, "invalid value \"0\" for flag -j: must be at least 1"},
        {{"-j", "x"}, "invalid value \"x\" for flag -j: parse error"},
        {{"-j", "3", "-url", "http://a,http://b"}, "-j 3 needs 3 addresses in -url, got 2"},
        {{"-j", "2"}, "-j 2 needs 2 addresses in -url, got 1"},
    };
    for (const auto& c : cases) {
        const RunResult r = runRunner(c.args);
        EXPECT_EQ(r.status, 2) << c.firstLine;
        EXPECT_TRUE(r.err.starts_with(c.firstLine + "\nUsage of ")) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace slt::testing
