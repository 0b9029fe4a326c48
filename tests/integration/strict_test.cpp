// -strict through the built program against the reference server: every case with and without
// the flag, failures in the log, the counts, the JUnit report and -rewrite; and the public
// corpus, which must pass in full under it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"

namespace slt::testing {
namespace {

// What one run of a single script leaves behind: its exit status, the failure log, the summary
// counts reduced to one line by countsOf, and the raw standard output for failure messages.
struct StrictOutcome {
    int status = -1;
    std::string log;
    std::string counts;  // "passed <p>/<total> failed <f> skipped <s>"
    std::string out;
};

// The summary's counts, from output without colour.
std::string countsOf(const std::string& out) {
    // Finds the key only at the start of a line, because it searches for a newline before it, and
    // takes the text up to the next space or newline. For example, "\npassed:  2/3 (66.7%)" gives
    // "2/3". A missing key gives "?", so a summary that is absent shows up in the comparison
    // rather than as a crash.
    auto after = [&](const std::string& key) {
        const auto at = out.find("\n" + key);
        if (at == std::string::npos) return std::string("?");
        const auto from = at + 1 + key.size();
        return out.substr(from, out.find_first_of(" \n", from) - from);
    };
    // The keys carry the summary's own padding: two spaces after "passed:" and "failed:", one
    // after "skipped:".
    return "passed " + after("passed:  ") + " failed " + after("failed:  ") + " skipped " +
           after("skipped: ");
}

// Writes the script as s.test, replacing any earlier one, so both runs of a case can share one
// folder. Progress and colour are off so that countsOf sees plain summary lines. Every run must
// leave standard error empty. The log is read from its default name in the folder.
StrictOutcome run(const RefServer& server, const TempDir& dir, const std::string& script,
                  std::vector<std::string> extra = {}) {
    dir.write("s.test", script);
    std::vector<std::string> args = {"-url",   server.url(),      "-file",
                                     "s.test", "-progress=false", "-color=false"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = runRunner(args, dir.path());
    EXPECT_EQ(r.err, "");
    return {r.status, readFile(dir.path() + "/sqllogictest-failures.log"), countsOf(r.out), r.out};
}

// Each case runs the same script twice, first without -strict and then with it. For example,
// "statment ok" is dropped silently without the flag, so the count query sees 0 rows and 2/2 pass.
// Under -strict the block becomes a third record that fails, giving 2/3.
TEST(Strict, EachCaseWithAndWithoutTheFlag) {
    struct Case {
        const char* name;
        std::string script;
        std::string plainLog, plainCounts;
        std::string strictLog, strictCounts;
    } cases[] = {
        {"a misspelt header drops its record without a word",
         "statement ok\nCREATE TABLE t(a INTEGER)\n\n"
         "statment ok\nINSERT INTO t VALUES(1)\n\n"
         "query I\nSELECT count(*) FROM t\n----\n0\n",
         "", "passed 2/2 failed 0 skipped 0",
         "FAIL s.test:4: unrecognised block: \"statment ok\"\n     SQL: \n",
         "passed 2/3 failed 1 skipped 0"},
        {"a statement header of no recognised kind expects an error; strict fails it, sent all "
         "the same",
         "statement ok\nCREATE TABLE t(a INTEGER)\n\n"
         "statement oke\nINSERT INTO t VALUES(1)\n\n"
         "query I\nSELECT count(*) FROM t\n----\n1\n",
         "FAIL s.test:4: expected error, got ok\n     SQL: INSERT INTO t VALUES(1)\n",
         "passed 2/3 failed 1 skipped 0",
         "FAIL s.test:4: unrecognised statement header: \"statement oke\"\n"
         "     SQL: INSERT INTO t VALUES(1)\n",
         "passed 2/3 failed 1 skipped 0"},
        {"a type string wider than the answer: one failure per record",
         "query III\nSELECT 1\n----\n1\n\nquery II rowsort\nSELECT 1, 2, 3\n----\n1\n2\n\n"
         "query IT\nSELECT 1, 'a' WHERE 0\n----\n",
         "FAIL s.test:6: result mismatch\n    want: [1 2]\n    got:  [1 2 3]\n"
         "      want 2 values, got 3 (2 per row)\n"
         "      first difference at value 3: want nothing, got \"3\"\n"
         "     SQL: SELECT 1, 2, 3\n",
         "passed 2/3 failed 1 skipped 0",
         "FAIL s.test:1: query returned 1 columns, type string \"III\" has 3\n     SQL: SELECT 1\n"
         "FAIL s.test:6: query returned 3 columns, type string \"II\" has 2\n"
         "     SQL: SELECT 1, 2, 3\n",
         "passed 1/3 failed 2 skipped 0"},
        {"a file that is no script",
         "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n", "",
         "passed 0/0 failed 0 skipped 0",
         "FAIL s.test:1: unrecognised block: \"root:x:0:0:root:/root:/bin/bash\"\n     SQL: \n"
         "FAIL s.test:1: no records\n     SQL: \n",
         "passed 0/2 failed 2 skipped 0"},
        {"comments only", "# nothing yet\n\n", "", "passed 0/0 failed 0 skipped 0",
         "FAIL s.test:1: no records\n     SQL: \n", "passed 0/1 failed 1 skipped 0"},
        // The public corpus holds an empty script: nothing written, nothing mistaken.
        {"an empty file", "", "", "passed 0/0 failed 0 skipped 0", "",
         "passed 0/0 failed 0 skipped 0"},
        {"directives, comments and what other engines are meant to read pass",
         "# head\nhash-threshold 8\n\nonlyif mysql\nhalt\n\nskipif ordwyn\nCREATE INDEX x\n\n"
         "onlyif mysql\nstatement oke\nSELECT 1\n\nskipif ordwyn\n\nquery I\nSELECT 1\n\n"
         "statement ok\nSELECT 1\n\nhalt\n\nstatment ok\n",
         "", "passed 1/1 failed 0 skipped 2", "", "passed 1/1 failed 0 skipped 2"},
        {"records that are all skipped are records", "skipif ordwyn\nstatement ok\nSELECT 1\n", "",
         "passed 0/0 failed 0 skipped 1", "", "passed 0/0 failed 0 skipped 1"},
        {"a connection line without a header, also under conditions that skip",
         "connection a\n\nskipif ordwyn\nconnection b\n\nstatement ok\nSELECT 1\n", "",
         "passed 1/1 failed 0 skipped 0",
         "FAIL s.test:1: unrecognised block: \"connection a\"\n     SQL: \n"
         "FAIL s.test:3: unrecognised block: \"skipif ordwyn\"\n     SQL: \n",
         "passed 1/3 failed 2 skipped 0"},
    };
    // One reference server serves every case; each case gets a fresh folder.
    RefServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const StrictOutcome plain = run(server, dir, c.script);
        EXPECT_EQ(plain.log, c.plainLog);
        EXPECT_EQ(plain.counts, c.plainCounts) << plain.out;
        // A run is expected to fail exactly when it leaves a failure entry.
        EXPECT_EQ(plain.status, c.plainLog.empty() ? 0 : 1);
        // The strict run's log and counts must match its own expectations, not the plain run's.
        const StrictOutcome strict = run(server, dir, c.script, {"-strict"});
        EXPECT_EQ(strict.log, c.strictLog);
        EXPECT_EQ(strict.counts, c.strictCounts) << strict.out;
        EXPECT_EQ(strict.status, c.strictLog.empty() ? 0 : 1);
    }
}

// Three records, each failing in a different way under -strict: an unknown header, a type string
// wider than the answer, and a wrong value (8 where 7 comes back).
TEST(Strict, FailuresReachTheJUnitReportAndAreNeverRewritten) {
    RefServer server;
    TempDir dir;
    const std::string script =
        "statment ok\nSELECT 1\n\n"
        "query II\nSELECT 1\n----\n1\n\n"
        "query I\nSELECT 7\n----\n8\n";
    // -rewrite is combined with -strict to show that only value mismatches are written back. The
    // expected file below differs from the script only in its last line, where 8 becomes 7.
    const StrictOutcome r = run(server, dir, script, {"-strict", "-rewrite", "-junit", "j.xml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.log,
              "FAIL s.test:1: unrecognised block: \"statment ok\"\n     SQL: \n"
              "FAIL s.test:4: query returned 1 columns, type string \"II\" has 2\n"
              "     SQL: SELECT 1\n"
              "FAIL s.test:9: result mismatch\n    want: [8]\n    got:  [7]\n" +
                  oneValueDiff("8", "7") + "     SQL: SELECT 7\n");
    // Only the record that failed on its values is written back.
    EXPECT_EQ(
        readFile(dir.path() + "/s.test"),
        "statment ok\nSELECT 1\n\nquery II\nSELECT 1\n----\n1\n\nquery I\nSELECT 7\n----\n7\n");
    EXPECT_NE(r.out.find("rewrote: 1 records in 1 scripts\n"), std::string::npos) << r.out;
    const std::string xml = readFile(dir.path() + "/j.xml");
    EXPECT_NE(xml.find("FAIL s.test:1: unrecognised block: "), std::string::npos) << xml;
    EXPECT_NE(xml.find("FAIL s.test:4: query returned 1 columns"), std::string::npos) << xml;
    // The log holds three entries for s.test, yet the report counts one failure: it holds one test
    // case per script, and that one script failed.
    EXPECT_NE(xml.find("failures=\"1\""), std::string::npos) << xml;
}

TEST(Strict, StopEndsAtTheFirstStrictFailure) {
    RefServer server;
    TempDir dir;
    const StrictOutcome r =
        run(server, dir, "statement ok\nSELECT 1\n\nfoo\n\nstatement ok\nSELECT 2\n\nbar\n",
            {"-strict", "-stop"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.log, "FAIL s.test:4: unrecognised block: \"foo\"\n     SQL: \n");
    EXPECT_EQ(r.counts, "passed 1/2 failed 1 skipped 0");
}

// The five select scripts of the public corpus (they use hash-threshold) pass in full.
TEST(Strict, PublicSelectScriptsPass) {
    TempDir d;
    // The helper returns false when the public corpus is absent, and the test is then skipped with
    // the help text rather than failed.
    if (!linkSelectScripts(d)) GTEST_SKIP() << kCorpusHelp;
    RefServer server;
    const RunResult r =
        runRunner({"-url", server.url(), "-dir", "t", "-strict", "-progress=false", "-color=false"},
                  d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the first 2000 bytes are compared, so a failing run prints a short excerpt rather than
    // the whole log.
    EXPECT_EQ(readFile(d.path() + "/sqllogictest-failures.log").substr(0, 2000), "");
    // The trailing newline means the failed count is exactly 0, not just a number that starts with
    // 0.
    EXPECT_NE(r.out.find("failed:  0\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace slt::testing
