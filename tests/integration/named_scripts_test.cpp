// Where the scripts of a run come from and how they are named: paths named on the command
// line, display names relative to -dir, and -list against the scripts a real run then runs.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace slt::testing {
namespace {

using Lines = std::vector<std::string>;

Lines linesOf(const std::string& text) {
    Lines out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The names the scripts sent ("SELECT '<name>'"), in the order they reached the server.
Lines namesInOrder(const FakeServer& server) {
    static const std::regex kName("SELECT '([^']*)'");
    Lines names;
    for (const std::string& body : server.bodies()) {
        std::smatch m;
        if (std::regex_search(body, m, kName)) names.push_back(m[1]);
    }
    return names;
}

// Scripts that send their own path, some of one name in different folders.
const Lines kTree = {"t/a.test",     "t/b.test",        "t/sub/a.test",   "t/sub/c.test",
                     "t/x/a.test",   "t/x/deep/d.test", "t/other/e.test", "u/a.test",
                     "u/sub/a.test", "t/sub/big/f.test"};

void writeTree(const TempDir& d) {
    for (const std::string& p : kTree) {
        // Sizes apart, so that shards differ.
        d.write(p, "statement ok\nSELECT '" + p + "'\n" + std::string(p.size() * 7, '#') + "\n");
    }
}

// The names the status lines show, in order.
Lines shownNames(const std::string& out) {
    Lines names;
    for (const std::string& s : statusLines(out))
        names.push_back(s.substr(0, s.rfind(' ')));
    return names;
}

TEST(NamedScripts, DisplayNamesRelativeToDir) {
    TempDir d;
    writeTree(d);
    std::filesystem::create_directories(d.path() + "/w");
    std::filesystem::create_directory_symlink(d.path() + "/t", d.path() + "/linked");
    FakeServer server = acceptingServer();
    const Lines underT = {"a.test",         "b.test",     "other/e.test", "sub/a.test",
                          "sub/big/f.test", "sub/c.test", "x/a.test",     "x/deep/d.test"};
    struct Case {
        std::string cwd;
        Lines args;
        Lines names;
    } cases[] = {
        {"", {"-dir", "t"}, underT},
        {"", {"-dir", "./t/"}, underT},
        {"", {"-dir", d.path() + "/t"}, underT},
        {"/w", {"-dir", "../t"}, underT},
        {"", {"-dir", "linked/"}, underT},
        {"/t", {"-dir", "."}, underT},
        {"/t/sub", {"-dir", ".."}, underT},
        {"", {"-dir", "t", "-run", "a\\.test"}, {"a.test", "sub/a.test", "x/a.test"}},
        // -file and named paths: the path as given, cleaned.
        {"", {"-file", "./t//sub/a.test"}, {"t/sub/a.test"}},
        {"", {"-file", d.path() + "/t/a.test"}, {d.path() + "/t/a.test"}},
        // Two named folders with scripts of one relative name.
        {"",
         {"t/sub", "u"},
         {"t/sub/a.test", "t/sub/big/f.test", "t/sub/c.test", "u/a.test", "u/sub/a.test"}},
        {"", {"./u/", "t/x/a.test", "u/a.test"}, {"u/a.test", "u/sub/a.test", "t/x/a.test"}},
    };
    for (const Case& c : cases) {
        Lines args = {"-url", server.url()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runRunner(args, d.path() + c.cwd);
        EXPECT_EQ(r.status, 0) << c.args[1] << "\n" << r.out << r.err;
        EXPECT_EQ(shownNames(r.out), c.names) << c.cwd << " " << c.args[1];
    }
}

// Same-named scripts of the public corpus under an absolute -dir: every status line its own.
TEST(NamedScripts, CorpusRunWithAnAbsoluteDirShowsDistinctNames) {
    if (!corpusPresent()) GTEST_SKIP() << kCorpusHelp;
    TempDir d;
    const Lines picked = {"index/random/1000/slt_good_0.test", "index/random/1000/slt_good_1.test",
                          "random/groupby/slt_good_0.test", "evidence/in1.test"};
    for (const std::string& rel : picked) {
        if (!std::filesystem::is_regular_file(corpusPath(rel))) GTEST_SKIP() << rel;
        std::filesystem::create_directories(
            std::filesystem::path(d.path() + "/c/" + rel).parent_path());
        std::filesystem::create_symlink(corpusPath(rel), d.path() + "/c/" + rel);
    }
    RefServer server;
    const RunResult r = runRunner({"-url", server.url(), "-dir", d.path() + "/c", "-log", ""});
    const Lines names = shownNames(r.out);
    EXPECT_EQ(names, (Lines{"evidence/in1.test", "index/random/1000/slt_good_0.test",
                            "index/random/1000/slt_good_1.test", "random/groupby/slt_good_0.test"}))
        << r.err;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

TEST(NamedScripts, PathsOnTheCommandLine) {
    TempDir d;
    writeTree(d);
    d.write("-dash.test", "statement ok\nSELECT '-dash.test'\n");
    struct Case {
        Lines args;
        Lines ran;
    } cases[] = {
        // In the order given, a folder's scripts as -dir finds them; options after paths.
        {{"u", "t/b.test", "-progress=false"}, {"u/a.test", "u/sub/a.test", "t/b.test"}},
        {{"t/b.test", "-run", "b\\.test", "u/"}, {"t/b.test"}},
        // A script named twice runs once.
        {{"t/b.test", "./t//b.test", "t/sub/c.test"}, {"t/b.test", "t/sub/c.test"}},
        // After "--" a path may start with "-".
        {{"-progress=false", "--", "-dash.test", "u/a.test"}, {"-dash.test", "u/a.test"}},
    };
    for (const Case& c : cases) {
        FakeServer server = acceptingServer();
        Lines args = {"-url", server.url()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runRunner(args, d.path());
        EXPECT_EQ(r.status, 0) << c.args[0] << "\n" << r.out << r.err;
        EXPECT_EQ(namesInOrder(server), c.ran) << c.args[0];
    }
}

TEST(NamedScripts, PathsThatCannotRun) {
    TempDir d;
    writeTree(d);
    FakeServer server = acceptingServer();
    // With -file or -dir: a command-line error, nothing sent.
    for (const Lines& extra : {Lines{"-file", "t/a.test"}, Lines{"-dir", "t"}}) {
        Lines args = {"-url", server.url(), "u/a.test"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = runRunner(args, d.path());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(r.err.starts_with(
            "scripts named on the command line cannot be used with -file or -dir\n"))
            << r.err;
    }
    EXPECT_TRUE(server.bodies().empty());
    // A path that does not exist is a script that cannot be read; the others run.
    const RunResult r =
        runRunner({"-url", server.url(), "-progress=false", "missing.test", "u/a.test"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error in missing.test: "), std::string::npos) << r.err;
    EXPECT_EQ(namesInOrder(server), Lines{"u/a.test"});
    EXPECT_TRUE(r.out.ends_with("unreadable: 1 script (see above)\n")) << r.out;
}

// What -list prints is what a run with the same options sends, in the same order.
TEST(NamedScripts, ListIsWhatTheRunRuns) {
    TempDir d;
    writeTree(d);
    const Lines selections[] = {
        {"-dir", "t"},
        {"-dir", "t", "-run", "a\\.test|sub"},
        {"-dir", "t", "-skip", "sub"},
        {"-dir", "t", "-shard", "1/3"},
        {"-dir", "t", "-shard", "2/3"},
        {"-dir", "t", "-shard", "3/3", "-run", "a"},
        {"u", "t/x", "t/b.test", "-shard", "2/2"},
        {"-file", "t/x/a.test"},
        // A part that gets no script: nothing to list, nothing run.
        {"-file", "t/x/a.test", "-shard", "3/3"},
    };
    for (const Lines& sel : selections) {
        std::string what;
        for (const std::string& a : sel)
            what += a + " ";
        FakeServer server = acceptingServer();
        Lines args = {"-url", server.url()};
        args.insert(args.end(), sel.begin(), sel.end());
        Lines listArgs = args;
        listArgs.push_back("-list");
        const RunResult listed = runRunner(listArgs, d.path());
        EXPECT_EQ(listed.status, 0) << what << listed.err;
        EXPECT_EQ(listed.err, "") << what;
        EXPECT_TRUE(server.bodies().empty()) << what;
        EXPECT_FALSE(std::filesystem::exists(d.path() + "/sqllogictest-failures.log")) << what;
        const RunResult ran = runRunner(args, d.path());
        EXPECT_EQ(ran.status, 0) << what << ran.err;
        EXPECT_EQ(linesOf(listed.out), namesInOrder(server)) << what;
        std::filesystem::remove(d.path() + "/sqllogictest-failures.log");
    }
}

TEST(NamedScripts, ListOfAnEmptySelection) {
    TempDir d;
    writeTree(d);
    d.write("old.log", "just text, no failure\n");
    struct Case {
        Lines args;
        int status;
        std::string err;
    } cases[] = {
        {{"-dir", "t", "-run", "nothing"},
         1,
         "no .test files left after the filters -run \"nothing\"\n"},
        {{"-dir", "empty"}, 1, "no .test files found in empty\n"},
        {{"-rerun-failed", "-log", "old.log"}, 0, "no failures recorded in old.log\n"},
    };
    std::filesystem::create_directories(d.path() + "/empty");
    for (const Case& c : cases) {
        Lines args = {"-url", kUnreachable, "-list"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runRunner(args, d.path());
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    EXPECT_EQ(readFile(d.path() + "/old.log"), "just text, no failure\n");
    EXPECT_FALSE(std::filesystem::exists(d.path() + "/sqllogictest-failures.log"));
}

}  // namespace
}  // namespace slt::testing
