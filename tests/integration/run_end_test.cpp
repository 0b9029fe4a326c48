// What a failing run shows: the diff under a result mismatch in the log, on standard output
// and in the JUnit report, and the failures listed at the end of the terminal output.

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace slt::testing {
namespace {

// Two rows for "PAIRS", 2 for "FAILME", 1 for anything else.
FakeServer answeringServer() {
    return FakeServer([](const httplib::Request& req, httplib::Response& res) {
        const char* rows = R"({"rows":[[1]]})";
        if (req.body.find("PAIRS") != std::string::npos) rows = R"({"rows":[[1,"a"],[2,"<b>"]]})";
        if (req.body.find("FAILME") != std::string::npos) rows = R"({"rows":[[2]]})";
        res.set_content(rows, "application/json");
    });
}

const std::string kPairs = "query IT nosort\nSELECT PAIRS\n----\n1\na\n2\n<c>\n";
const std::string kPairsEntry =
    "FAIL t/a.test:1: result mismatch\n"
    "    want: [1 a 2 <c>]\n"
    "    got:  [1 a 2 <b>]\n"
    "      want 4 values, got 4 (2 per row)\n"
    "      @@ -1,2 +1,2 @@\n"
    "       1 | a\n"
    "      -2 | <c>\n"
    "      +2 | <b>\n"
    "     SQL: SELECT PAIRS\n";

TEST(RunEnd, DiffInTheLogOnStandardOutputAndInTheJUnitReport) {
    FakeServer server = answeringServer();
    TempDir d;
    d.write("t/a.test", kPairs);
    const RunResult logged =
        runRunner({"-url", server.url(), "-dir", "t", "-junit", "r.xml"}, d.path());
    EXPECT_EQ(logged.status, 1);
    EXPECT_EQ(readFile(d.path() + "/sqllogictest-failures.log"), kPairsEntry);
    // The report's failure text is the entry, escaped.
    const std::string xml = readFile(d.path() + "/r.xml");
    EXPECT_NE(xml.find("    want: [1 a 2 &lt;c&gt;]\n    got:  [1 a 2 &lt;b&gt;]\n"
                       "      want 4 values, got 4 (2 per row)\n      @@ -1,2 +1,2 @@\n"
                       "       1 | a\n      -2 | &lt;c&gt;\n      +2 | &lt;b&gt;\n"
                       "     SQL: SELECT PAIRS\n"),
              std::string::npos)
        << xml;
    const RunResult plain =
        runRunner({"-url", server.url(), "-dir", "t", "-log", "", "-progress=false"}, d.path());
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.out.find(kPairsEntry), std::string::npos) << plain.out;
}

TEST(RunEnd, FailuresListedAfterTheSummary) {
    FakeServer server = answeringServer();
    TempDir d;
    std::string many = "statement ok\nSELECT 0\n\n";  // passes
    for (int i = 0; i < 12; ++i)
        many += "query I\nSELECT FAILME\n----\n1\n\n";  // lines 4, 9, ... 59
    d.write("t/b.test", many);
    d.write("t/a.test", kPairs + "\nstatement error\nSELECT 1\n");
    d.write("c.test", "statement ok\nSELECT 0\n");
    std::string list =
        "failures:\n  t/a.test:1: result mismatch\n"
        "  t/a.test:9: expected error, got ok\n";
    for (int i = 0; i < 8; ++i)
        list += "  t/b.test:" + std::to_string(4 + 5 * i) + ": result mismatch\n";
    list += "  \u2026 and 4 more in out.log\n";
    for (const std::string progress : {"-progress=true", "-progress=false"}) {
        const RunResult r =
            runRunner({"-url", server.url(), "-dir", "t", "-log", "out.log", progress}, d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.ends_with("\n" + list)) << progress << "\n" << r.out;
        EXPECT_NE(r.out.find("log:     "), std::string::npos);
    }
    // Under -log '' the entries themselves are on standard output: no list.
    const RunResult r = runRunner({"-url", server.url(), "-dir", "t", "-log", ""}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("failures:"), std::string::npos) << r.out;
    // Nothing failed: nothing listed.
    const RunResult ok = runRunner({"-url", server.url(), "-file", "c.test"}, d.path());
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out.find("failures:"), std::string::npos) << ok.out;
}

}  // namespace
}  // namespace slt::testing
