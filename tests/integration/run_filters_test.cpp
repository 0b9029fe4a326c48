// Choosing what runs with -run and -skip: the scripts the built program sends, the run that
// a filter leaves empty, patterns that do not compile, -file and -shard, and the public
// corpus against find and grep with the same pattern.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace slt::testing {
namespace {

using Names = std::set<std::string>;

// "t/old/t/sub/" tells an anchored "^t/sub/" from an unanchored one.
const std::vector<std::string> kTree = {
    "t/a.test",        "t/join.test",           "t/other/slow.test",           "t/sub/x.test",
    "t/sub/join.test", "t/old/t/sub/join.test", "t/sub/deeper/join_more.test",
};

void writeTree(const TempDir& d) {
    for (const std::string& path : kTree)
        d.write(path, "statement ok\nSELECT '" + path + "'\n");
}

TEST(RunFilters, SelectTheScriptsWhosePathMatches) {
    struct Case {
        std::vector<std::string> args;
        Names ran;
    } cases[] = {
        {{"-run", "join"},
         {"t/join.test", "t/sub/join.test", "t/old/t/sub/join.test",
          "t/sub/deeper/join_more.test"}},
        {{"-skip", "slow"},
         {"t/a.test", "t/join.test", "t/sub/x.test", "t/sub/deeper/join_more.test",
          "t/sub/join.test", "t/old/t/sub/join.test"}},
        {{"-run", "join", "-skip", "sub"}, {"t/join.test"}},
        {{"-run", "^t/sub/"}, {"t/sub/x.test", "t/sub/deeper/join_more.test", "t/sub/join.test"}},
        {{"-run", "^t/[a-z]+\\.test$"}, {"t/a.test", "t/join.test"}},
        {{"-run", "a\\.test|slow"}, {"t/a.test", "t/other/slow.test"}},
        {{"-run", "t/(sub|other)/[sx]"}, {"t/other/slow.test", "t/sub/x.test"}},
        {{"-run", "/j.+_?more"}, {"t/sub/deeper/join_more.test"}},
        // -skip is applied after -run, and either may be written with two dashes and "=".
        {{"--run=sub", "--skip=join"}, {"t/sub/x.test"}},
        {{"-run", "", "-skip", ""}, Names(kTree.begin(), kTree.end())},
        {{"-file", "t/sub/join.test", "-run", "join"}, {"t/sub/join.test"}},
        {{"-file", "t/sub/join.test", "-skip", "^t/a"}, {"t/sub/join.test"}},
    };
    TempDir d;
    writeTree(d);
    for (const auto& c : cases) {
        std::string what;
        for (const std::string& a : c.args)
            what += a + " ";
        SCOPED_TRACE(what);
        FakeServer server = acceptingServer();
        std::vector<std::string> args = {"-url", server.url(),      "-dir",
                                         "t",    "-progress=false", "-color=false"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runRunner(args, d.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(namesSent(server), c.ran);
        EXPECT_NE(r.out.find("passed:  " + std::to_string(c.ran.size()) + "/" +
                             std::to_string(c.ran.size()) + " (100.0%)"),
                  std::string::npos)
            << r.out;
    }
}

// A filter that leaves nothing is a failed run, not a green one: its patterns are named,
// nothing is sent, and the failure log is emptied as when discovery finds nothing.
TEST(RunFilters, NoScriptLeftFailsAndNamesThePatterns) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-dir", "t", "-run", "nomatch"},
         "no .test files left after the filters -run \"nomatch\""},
        {{"-dir", "t", "-skip", "t/"}, "no .test files left after the filters -skip \"t/\""},
        {{"-dir", "t", "-run", "^t/sub/", "-skip", "sub"},
         "no .test files left after the filters -run \"^t/sub/\" and -skip \"sub\""},
        {{"-dir", "t", "-run", "^sub/"}, "no .test files left after the filters -run \"^sub/\""},
        {{"-file", "t/a.test", "-run", "join"},
         "no .test files left after the filters -run \"join\""},
    };
    TempDir d;
    writeTree(d);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        FakeServer server = acceptingServer();
        d.write("old.log", "FAIL t/a.test:1: expected error, got ok\n     SQL: SELECT 1\n");
        std::vector<std::string> args = {
            "-url",  server.url(),      "-log",        "old.log", "-junit",
            "j.xml", "-progress=false", "-color=false"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runRunner(args, d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(server.bodies().empty());
        EXPECT_TRUE(std::filesystem::exists(d.path() + "/old.log"));
        EXPECT_EQ(readFile(d.path() + "/old.log"), "");
        // Neither the report nor its temporary file is left behind.
        for (const auto& e : std::filesystem::directory_iterator(d.path()))
            EXPECT_FALSE(e.path().filename().string().starts_with("j.xml")) << e.path();
    }
}

// A pattern that does not compile is a command-line error: the parser's reason naming the
// pattern, the usage listing, status 2, nothing sent and no file touched.
TEST(RunFilters, PatternThatDoesNotCompileIsACommandLineError) {
    struct Case {
        std::vector<std::string> args;
        std::string firstLine;
    } cases[] = {
        {{"-run", "("}, "invalid value \"(\" for flag -run: "},
        {{"-skip", "[b-a]"}, "invalid value \"[b-a]\" for flag -skip: "},
        {{"-run", "join", "-skip", "x{2,1}"}, "invalid value \"x{2,1}\" for flag -skip: "},
        {{"--skip=[[:nope:]]"}, "invalid value \"[[:nope:]]\" for flag -skip: "},
    };
    TempDir d;
    writeTree(d);
    const std::string old = "FAIL t/a.test:1: expected error, got ok\n     SQL: SELECT 1\n";
    d.write("old.log", old);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstLine);
        FakeServer server = acceptingServer();
        std::vector<std::string> args = {"-url", server.url(), "-dir", "t", "-log", "old.log"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runRunner(args, d.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        ASSERT_TRUE(r.err.starts_with(c.firstLine)) << r.err;
        // The reason follows on the same line, then the whole listing.
        const std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_GT(first.size(), c.firstLine.size()) << first;
        EXPECT_TRUE(r.err.substr(first.size() + 1).starts_with("Usage of ")) << r.err;
        EXPECT_TRUE(r.err.ends_with("Print the version and exit\n"));
        EXPECT_TRUE(server.bodies().empty());
        EXPECT_EQ(readFile(d.path() + "/old.log"), old);
    }
}

// The filters come before the split: every part is taken from the filtered list, so the
// parts share it out between them. Splitting first would leave the part that got the large
// skipped script with nothing.
TEST(RunFilters, ShardsSplitTheFilteredList) {
    TempDir d;
    d.write("t/huge.test",
            "statement ok\nSELECT 't/huge.test'\n\n# " + std::string(4000, 'x') + "\n");
    const Names kept = {"t/k1.test", "t/k2.test", "t/k3.test", "t/k4.test"};
    for (const std::string& path : kept)
        d.write(path, "statement ok\nSELECT '" + path + "'\n");
    for (int n = 2; n <= 4; ++n) {
        Names seen;
        std::size_t total = 0;
        for (int k = 1; k <= n; ++k) {
            const std::string shard = std::to_string(k) + "/" + std::to_string(n);
            SCOPED_TRACE("-shard " + shard);
            FakeServer server = acceptingServer();
            const RunResult r = runRunner({"-url", server.url(), "-dir", "t", "-skip", "huge",
                                           "-shard", shard, "-progress=false", "-color=false"},
                                          d.path());
            EXPECT_EQ(r.status, 0) << r.err;
            const Names part = namesSent(server);
            EXPECT_EQ(part.size(), n == 3 && k == 1 ? 2u : 4u / static_cast<std::size_t>(n));
            total += part.size();
            seen.insert(part.begin(), part.end());
        }
        EXPECT_EQ(total, kept.size()) << "N = " << n;
        EXPECT_EQ(seen, kept) << "N = " << n;
    }
}

// The runner's run list against `find <dir> -name '*.test' | grep -E <pattern>` (with -v for
// -skip) over the public corpus, both run from the corpus's parent folder. The run stops at
// its first record against a closed port; the JUnit report still names every script of the
// run list.
TEST(RunFilters, CorpusSelectionIsWhatFindAndGrepSelect) {
    if (!corpusPresent()) GTEST_SKIP() << kCorpusHelp;
    const std::filesystem::path corpus = std::filesystem::canonical(corpusPath());
    const std::string parent = corpus.parent_path().string();
    const std::string dir = corpus.filename().string();
    const std::string patterns[] = {
        "select[1-3]",
        "^" + dir + "/index/(between|commute)/",
        "evidence|random/group",
        "_[0-9]\\.test$",
        "slt_lang_(create|drop)",
        "/in[12]\\.",
        "no-such-script",
    };
    TempDir d;
    for (const std::string& pattern : patterns) {
        for (const std::string option : {"-run", "-skip"}) {
            SCOPED_TRACE(option + " " + pattern);
            const RunResult found =
                runProgram("/bin/sh",
                           {"-c",
                            "find \"$1\" -name '*.test' | grep " +
                                std::string(option == "-skip" ? "-v " : "") + "-E -- \"$2\"",
                            "sh", dir, pattern},
                           parent);
            ASSERT_EQ(found.err, "");
            std::vector<std::string> want;
            std::istringstream lines(found.out);
            for (std::string line; std::getline(lines, line);)
                want.push_back(line);
            std::filesystem::remove(d.path() + "/j.xml");
            const RunResult r = runRunner(
                {"-url", "http://127.0.0.1:9", "-dir", dir, option, pattern, "-stop", "-junit",
                 d.path() + "/j.xml", "-log", "", "-progress=false", "-color=false"},
                parent);
            EXPECT_EQ(r.status, 1);
            if (want.empty()) {
                EXPECT_NE(r.err.find("no .test files left after the filters"), std::string::npos)
                    << r.err;
                EXPECT_FALSE(std::filesystem::exists(d.path() + "/j.xml"));
                continue;
            }
            static const std::regex kCase("<testcase classname=\"sqllogictest\" name=\"([^\"]*)\"");
            const std::string xml = readFile(d.path() + "/j.xml");
            std::vector<std::string> got;
            for (std::sregex_iterator it(xml.begin(), xml.end(), kCase), end; it != end; ++it)
                got.push_back((*it)[1]);
            // The report keeps the run list's order: sorted byte-wise.
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want);
        }
    }
}

}  // namespace
}  // namespace slt::testing
