// The built program over the project's demo scripts against the reference server.

#include <gtest/gtest.h>

#include <regex>

#include "support/support.h"

namespace slt::testing {
namespace {

TEST(Demo, PassesAgainstTheReferenceServerTwice) {
    RefServer server;
    TempDir work;
    const std::string expected =
        "\r\x1b[K\x1b[2m[1/4]\x1b[0m basics.test                                          "
        "\x1b[32mok\x1b[0m\n"
        "\r\x1b[K\x1b[2m[2/4]\x1b[0m queries/conditions.test                              "
        "\x1b[32mok\x1b[0m\n"
        "\r\x1b[K\x1b[2m[3/4]\x1b[0m queries/labels_and_hashes.test                       "
        "\x1b[32mok\x1b[0m\n"
        "\r\x1b[K\x1b[2m[4/4]\x1b[0m sorting.test                                         "
        "\x1b[32mok\x1b[0m\n"
        "\r\x1b[K\x1b[1m--- Summary ---\x1b[0m\n"
        "passed:  \x1b[32m22/22 (100.0%)\x1b[0m\n"
        "failed:  \x1b[2m0\x1b[0m\n"
        "skipped: 2\n"
        "time:    <T>\n"
        "thru:    \x1b[36m<Q>\x1b[0m\n";
    // The second run finds the first run's tables and drops them before each script
    // (the demo scripts write "CREATE TABLE name (" so that the name stands alone).
    for (int run = 0; run < 2; ++run) {
        const RunResult r = runProgram(SLT_BINARY,
                                       {"-url", server.url(), "-dir", "testdata/sqllogictest",
                                        "-log", work.path() + "/failures.log"},
                                       SLT_SOURCE_DIR);
        EXPECT_EQ(r.status, 0) << r.err << readFile(work.path() + "/failures.log");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(maskTimes(lastingLines(r.out)), expected) << "run " << run;
        EXPECT_EQ(readFile(work.path() + "/failures.log"), "");
    }
}

TEST(Demo, ProgressLineShowsEveryJudgedRecord) {
    RefServer server;
    // Shown relative to -dir, whatever the folder's path.
    const std::string dir = std::string(SLT_SOURCE_DIR) + "/testdata/sqllogictest";
    const RunResult r =
        runRunner({"-url", server.url(), "-dir", dir, "-run", "/sorting\\.test$", "-log", ""});
    ASSERT_EQ(r.status, 0) << r.out;
    // Five records, five redraws, each one write of the whole line.
    static const std::regex kProgress(
        "\r\x1b\\[K\x1b\\[2m\\[1/1\\]\x1b\\[0m sorting\\.test {28}  \x1b\\[32m100\\.0%\x1b\\[0m  "
        "pass=([0-9]+) +\x1b\\[31mfail=0    \x1b\\[0m skip=0      [0-9hms]+ / eta --  "
        "\x1b\\[36m([0-9.]+k?M? q/s|-- q/s)\x1b\\[0m");
    int redraws = 0;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), kProgress);
         it != std::sregex_iterator(); ++it) {
        ++redraws;
        EXPECT_EQ((*it)[1].str(), std::to_string(redraws));
    }
    EXPECT_EQ(redraws, 5) << r.out;
}

}  // namespace
}  // namespace slt::testing
