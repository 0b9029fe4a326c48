// Output for CI logs and machines: without colour, without the live line, the slowest
// records after the summary, and the run list split into shards.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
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

// Answers every request with success; "SLOW1" and "SLOW2" after a pause.
FakeServer okServer() {
    return FakeServer([](const httplib::Request& req, httplib::Response& res) {
        if (req.body.find("SLOW2") != std::string::npos) std::this_thread::sleep_for(150ms);
        if (req.body.find("SLOW1") != std::string::npos) std::this_thread::sleep_for(60ms);
        res.set_content("{}", "application/json");
    });
}

// The run's time and throughput figures replaced, in output with or without colour.
std::string maskFigures(const std::string& out) {
    static const std::regex kTime("time:    [^\n]*\n");
    static const std::regex kThru("thru:    [^\n]*\n");
    return std::regex_replace(std::regex_replace(out, kTime, "time:    <T>\n"), kThru,
                              "thru:    <Q>\n");
}

// `out` without the redraw sequence that starts the live line.
std::string withoutRedraws(std::string out) {
    for (std::size_t p = out.find("\r\033[K"); p != std::string::npos; p = out.find("\r\033[K"))
        out.erase(p, 4);
    return out;
}

TEST(CiOutput, WithoutColourOrLiveLine) {
    FakeServer server = okServer();
    TempDir d;
    d.write("s.test", "statement ok\nSELECT 1\n\nstatement error\nSELECT 2\n");
    const std::string status = "[1/1] s.test" + std::string(46, ' ') + " 1 FAILED\n";
    const std::string summary =
        "--- Summary ---\npassed:  1/2 (50.0%)\nfailed:  1\nskipped: 0\ntime:    <T>\n"
        "thru:    <Q>\nlog:     sqllogictest-failures.log\n"
        "failures:\n  s.test:4: expected error, got ok\n";
    const std::string env = "/usr/bin/env";
    struct Case {
        std::string what;
        std::vector<std::string> command;  // before the runner's own arguments
        std::vector<std::string> args;
        bool colour, liveLine;
    } cases[] = {
        {"defaults", {}, {}, true, true},
        {"-color=false", {}, {"-color=false"}, false, true},
        {"-progress=false", {}, {"-progress=false"}, true, false},
        {"both", {}, {"-progress=false", "-color=false"}, false, false},
        {"NO_COLOR", {env, "NO_COLOR=1"}, {}, false, true},
        {"empty NO_COLOR", {env, "NO_COLOR="}, {}, true, true},
        {"NO_COLOR and -color", {env, "NO_COLOR=1"}, {"-color"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args(c.command.begin() + (c.command.empty() ? 0 : 1),
                                      c.command.end());
        if (!c.command.empty()) args.push_back(SLT_BINARY);
        const std::vector<std::string> own = {"-url", server.url(), "-file", "s.test"};
        args.insert(args.end(), own.begin(), own.end());
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r =
            c.command.empty() ? runRunner(args, d.path()) : runProgram(env, args, d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        const std::string out = maskFigures(r.out);
        // The live line, when drawn, always starts with its return and erase.
        EXPECT_EQ(out.find("\r\033[K\033[2m[1/1]") != std::string::npos, c.liveLine && c.colour);
        EXPECT_EQ(out.find("\r\033[K[1/1] s.test") != std::string::npos, c.liveLine && !c.colour);
        // No carriage return at all without the live line; no escape but the erase without
        // colour.
        EXPECT_EQ(out.find('\r') != std::string::npos, c.liveLine);
        EXPECT_EQ(withoutRedraws(out).find('\033') != std::string::npos, c.colour);
        if (!c.colour && !c.liveLine) {
            EXPECT_EQ(out, status + summary);
        }
        if (!c.colour && c.liveLine) {
            EXPECT_TRUE(out.ends_with("\r\033[K" + status + "\r\033[K" + summary)) << out;
        }
        if (c.colour && !c.liveLine) {
            EXPECT_TRUE(out.starts_with("\033[2m[1/1]\033[0m s.test")) << out;
        }
    }
}

// The five select scripts of the public corpus in one run, as a CI log gets them.
TEST(CiOutput, CorpusRunWithoutLiveLineIsSmallAndPlain) {
    TempDir d;
    if (!linkSelectScripts(d)) GTEST_SKIP() << kCorpusHelp;
    RefServer server;
    const RunResult r =
        runRunner({"-url", server.url(), "-dir", "t", "-progress=false", "-color=false"}, d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(r.out.size(), 10u * 1024);
    EXPECT_EQ(r.out.find('\033'), std::string::npos);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_NE(r.out.find("[5/5] select5.test"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("failed:  0\n"), std::string::npos) << r.out;
}

TEST(CiOutput, SlowestRecordsAfterTheSummary) {
    FakeServer server = okServer();
    TempDir d;
    d.write("s.test",
            "statement ok\nSELECT 'fast'\n\nstatement ok\nSELECT 'SLOW1'\n\n"
            "statement ok\nSELECT\n  'SLOW2'\n\nstatement ok\nSELECT 'fast'\n");
    const RunResult r = runRunner({"-url", server.url(), "-file", "s.test", "-slowest", "2",
                                   "-progress=false", "-color=false"},
                                  d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t summary = r.out.find("--- Summary ---\n");
    const std::size_t block = r.out.find("thru:    ");
    ASSERT_NE(summary, std::string::npos);
    ASSERT_NE(block, std::string::npos);
    const std::string after = r.out.substr(r.out.find('\n', block) + 1);
    static const std::regex kBlock(
        "--- Slowest records ---\n"
        "([0-9]+(\\.[0-9]+)?m?s) +s\\.test:7  SELECT   'SLOW2'\n"
        "([0-9]+(\\.[0-9]+)?m?s) +s\\.test:4  SELECT 'SLOW1'\n");
    EXPECT_TRUE(std::regex_match(after, kBlock)) << after;

    // More room than records: every record, the fast ones last in the order they ran.
    const RunResult all = runRunner(
        {"-url", server.url(), "-file", "s.test", "-slowest=10", "-progress=false"}, d.path());
    const std::string allAfter = all.out.substr(all.out.find("--- Slowest records ---\n"));
    EXPECT_EQ(std::count(allAfter.begin(), allAfter.end(), '\n'), 5);
    EXPECT_LT(allAfter.find("s.test:7"), allAfter.find("s.test:4"));
    EXPECT_NE(allAfter.find("  s.test:1 "), std::string::npos) << allAfter;
    EXPECT_NE(allAfter.find("  s.test:11"), std::string::npos) << allAfter;
}

// A part that gets no script ends with its summary, like a run whose scripts hold nothing.
TEST(CiOutput, EmptyShardEndsWithItsSummary) {
    TempDir d;
    d.write("t/a.test", "statement ok\nSELECT 1\n");
    d.write("t/b.test", "statement ok\nSELECT 1\n");
    const RunResult r = runRunner({"-url", kUnreachable, "-dir", "t", "-shard", "3/3", "-junit",
                                   "j.xml", "-progress=false", "-color=false"},
                                  d.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(maskFigures(r.out),
              "--- Summary ---\npassed:  0/0 (0.0%)\nfailed:  0\nskipped: 0\ntime:    <T>\n"
              "thru:    <Q>\n");
    EXPECT_NE(readFile(d.path() + "/j.xml").find("<testsuite name=\"sqllogictest\" tests=\"0\""),
              std::string::npos);
}

// The names of the test cases of a JUnit report, in order (plain paths only).
std::vector<std::string> caseNames(const std::string& xml) {
    std::vector<std::string> names;
    const std::string open = "<testcase classname=\"sqllogictest\" name=\"";
    for (std::size_t p = xml.find(open); p != std::string::npos; p = xml.find(open, p)) {
        p += open.size();
        names.push_back(xml.substr(p, xml.find('"', p) - p));
    }
    return names;
}

// For N = 1..5 over the public corpus, the binary's parts are disjoint and cover every
// script. With -stop against a closed port each part ends at its first record, and its
// report still lists every script of the part.
TEST(CiOutput, CorpusShardsCoverEveryScriptOnce) {
    if (!corpusPresent()) GTEST_SKIP() << kCorpusHelp;
    std::set<std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(corpusPath())) {
        // As the runner names them: the folder's path cleaned.
        if (e.is_regular_file() && e.path().extension() == ".test") {
            all.insert(e.path().lexically_normal().string());
        }
    }
    TempDir d;
    for (int n = 1; n <= 5; ++n) {
        std::multiset<std::string> seen;
        for (int k = 1; k <= n; ++k) {
            const std::string shard = std::to_string(k) + "/" + std::to_string(n);
            SCOPED_TRACE("-shard " + shard);
            const RunResult r =
                runRunner({"-url", kUnreachable, "-dir", corpusPath(), "-shard", shard, "-stop",
                           "-junit", "j.xml", "-log", "", "-progress=false", "-color=false"},
                          d.path());
            EXPECT_EQ(r.status, 1);
            const std::vector<std::string> part = caseNames(readFile(d.path() + "/j.xml"));
            ASSERT_FALSE(part.empty());
            EXPECT_TRUE(std::is_sorted(part.begin(), part.end()));
            seen.insert(part.begin(), part.end());
            // Positions count the part's scripts.
            EXPECT_NE(r.out.find("[1/" + std::to_string(part.size()) + "] "), std::string::npos)
                << r.out.substr(0, 2000);
        }
        EXPECT_EQ(seen.size(), all.size()) << "N = " << n;
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), all) << "N = " << n;
    }
}

}  // namespace
}  // namespace slt::testing
