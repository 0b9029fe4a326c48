// The public select scripts run twice in a row against one reference server. They create
// the same tables in the style `CREATE TABLE t1(a INTEGER, ...)`, so every script after the
// first, and the whole second round, passes only when the clean-up before each script
// really removes what the runs before it left behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace slt::testing {
namespace {

// The records of a script without conditions or "halt": one per header line.
long long countRecords(const std::string& text) {
    long long n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("statement ") || line.starts_with("query ")) ++n;
        EXPECT_FALSE(line.starts_with("skipif ") || line.starts_with("onlyif ") ||
                     line.starts_with("halt"))
            << "the counts below assume that every record runs: " << line;
    }
    return n;
}

TEST(CleanupRerun, PublicSelectScriptsPassTwiceAgainstOneServer) {
    const std::filesystem::path corpus = SLT_CORPUS_DIR;
    std::vector<std::string> scripts;
    std::vector<long long> records;
    for (int i = 1; i <= 5; ++i) {
        const auto path = corpus / ("select" + std::to_string(i) + ".test");
        if (!std::filesystem::is_regular_file(path))
            GTEST_SKIP() << "the public corpus is not there (" << path.string()
                         << " is missing); it belongs in ../shared/corpus beside the sources";
        scripts.push_back(path.string());
        records.push_back(countRecords(readFile(path.string())));
    }

    RefServer server;
    TempDir dir;
    const std::string log = dir.path() + "/failures.log";
    for (int round = 1; round <= 2; ++round) {
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", " + scripts[i]);
            const RunResult r =
                runRunner({"-url", server.url(), "-file", scripts[i], "-log", log}, dir.path());
            const Summary s = readSummary(r.out);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(s.failed, 0);
            EXPECT_EQ(s.total, records[i]);
            EXPECT_EQ(s.passed, records[i]);
            const std::string failures = readFile(log);
            EXPECT_EQ(failures.substr(0, 2000), "");
        }
    }
}

}  // namespace
}  // namespace slt::testing
