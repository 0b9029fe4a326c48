// -rewrite run by the built program against a fake server whose answers each test fixes: the
// scripts as rewritten, compared byte for byte, and a second run of them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <map>

#include "common/hash_line.h"
#include "support/support.h"

namespace slt::testing {
namespace {

// Answers by SQL text; an unknown text gets an empty successful answer.
class Answers {
  public:
    // A request matches only when its whole body equals {"sql":"<text>"}, so the SQL texts must
    // need no JSON escaping. bodies_ is declared before server_, so it is filled before the
    // handler can read it.
    explicit Answers(std::map<std::string, std::string> bodies)
        : bodies_(std::move(bodies)),
          server_([this](const httplib::Request& req, httplib::Response& res) {
              std::string body = "{}";
              for (const auto& [sql, answer] : bodies_) {
                  if (req.body == R"({"sql":")" + sql + R"("})") body = answer;
              }
              res.set_content(body, "application/json");
          }) {}
    std::string url() const { return server_.url(); }

  private:
    std::map<std::string, std::string> bodies_;
    FakeServer server_;
};

std::string rows(const std::string& r) {
    return R"({"rows":)" + r + "}";
}

// ERR yields an error object and NOTJSON a body that cannot be parsed. EMPTY, BLANKS and HASHY
// return values that cannot be written back as plain lines as they stand.
const std::map<std::string, std::string> kAnswers = {
    {"Q1", rows(R"([[1,"a"],[2,"b"]])")},
    {"Q12", rows("[[1],[2]]")},
    {"Q21", rows("[[2],[1]]")},
    {"Q5", rows("[[5],[4],[3],[2],[1]]")},
    {"EMPTY", rows(R"([[""]])")},
    {"BLANKS", rows(R"([[" a"],["b "]])")},
    {"HASHY", rows(R"([["1 values hashing to x"]])")},
    {"OK", rows("[[7]]")},
    {"ERR", R"({"error":{"code":"E","message":"no such table: t"}})"},
    {"NOTJSON", "not json"},
};

// Expected hash lines are built with hashLineText rather than spelled out in the tests.
std::string hashLine(const std::vector<std::string>& values) {
    return hashLineText(values);
}

// A write in place moves the modification time, and a file replaced by another changes the inode.
// Comparing both, along with the bytes, shows any write.
struct FileState {
    std::string bytes;
    ino_t ino = 0;
    timespec mtime{};
};

FileState stateOf(const std::string& path) {
    struct stat st {};
    // EXPECT rather than ASSERT, so a missing file is reported and zeroed fields are returned.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {readFile(path), st.st_ino, st.st_mtim};
}

void expectUntouched(const FileState& before, const std::string& path) {
    const FileState now = stateOf(path);
    EXPECT_EQ(now.bytes, before.bytes);
    EXPECT_EQ(now.ino, before.ino);
    EXPECT_EQ(now.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(now.mtime.tv_nsec, before.mtime.tv_nsec);
}

// A script file in a folder of its own whose modification time lies in the past, so that
// any write shows.
class Script {
  public:
    // dir_ is declared before path_, so the folder exists when path_'s initializer writes into it.
    // Both times are set far in the past, so any later write changes them.
    explicit Script(const std::string& text) : path_(dir_.write("s.test", text)) {
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, path_.c_str(), past, 0);
    }
    RunResult run(const Answers& server, const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = {"-url",     server.url(), "-file", "s.test",
                                         "-rewrite", "-log",       ""};
        args.insert(args.end(), more.begin(), more.end());
        return runRunner(args, dir_.path());
    }
    const std::string& path() const { return path_; }

  private:
    TempDir dir_;
    std::string path_;
};

// Nine of the eleven queries are mended. Q1's four values stay within hash-threshold 4, so they
// are written as values. Q5's five values exceed it, so they are sorted into a hash. The Q12
// hashes stay hashes. EMPTY, BLANKS and HASHY become hashes even with one or two values. The
// valuesort record gains its missing "----". The second L record and OK pass.
TEST(RewriteRun, RoundTrip) {
    const Answers server(kAnswers);
    const Script s(
        "hash-threshold 4\n\n"
        "query IT nosort\nQ1\n----\n1\nx\n\n"  // values
        "query I nosort\nQ12\n----\n2 values hashing to " +
        std::string(32, '0') +
        "\n\n"                                                  // hash
        "query I nosort\nQ12\n----\n3 values hashing to x\n\n"  // hash count
        "query I rowsort\nQ5\n----\n1\n2\n3\n\n"                // row count; now over the threshold
        "query I valuesort\nQ21\n\n"                            // no "----"
        "query T nosort\nEMPTY\n----\nx\n\n"                    // an empty text
        "query T nosort\nBLANKS\n----\na\nb\n\n"                // blanks around values
        "query T nosort\nHASHY\n----\nx\n\n"                    // a value of a hash line's shape
        "query I nosort L\nQ12\n----\n9\n\n"                    // the first of a label
        "query I nosort L\nQ12\n----\nwrong\n\n"                // judged against the label: passes
        "query I nosort\nOK\n----\n7\n");                       // passes
    const RunResult first = s.run(server);
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.err, "");
    EXPECT_TRUE(first.out.ends_with("rewrote: 9 records in 1 scripts\n")) << first.out;
    // The rewrote line comes after the summary.
    EXPECT_LT(first.out.find("--- Summary ---"), first.out.find("rewrote:"));
    EXPECT_EQ(readFile(s.path()),
              "hash-threshold 4\n\n"
              "query IT nosort\nQ1\n----\n1\na\n2\nb\n\n"
              "query I nosort\nQ12\n----\n" +
                  hashLine({"1", "2"}) +
                  "\n\n"
                  "query I nosort\nQ12\n----\n" +
                  hashLine({"1", "2"}) +
                  "\n\n"
                  "query I rowsort\nQ5\n----\n" +
                  hashLine({"1", "2", "3", "4", "5"}) +
                  "\n\n"
                  "query I valuesort\nQ21\n----\n1\n2\n\n"
                  "query T nosort\nEMPTY\n----\n" +
                  hashLine({""}) +
                  "\n\n"
                  "query T nosort\nBLANKS\n----\n" +
                  hashLine({" a", "b "}) +
                  "\n\n"
                  "query T nosort\nHASHY\n----\n" +
                  hashLine({"1 values hashing to x"}) +
                  "\n\n"
                  "query I nosort L\nQ12\n----\n1\n2\n\n"
                  "query I nosort L\nQ12\n----\nwrong\n\n"
                  "query I nosort\nOK\n----\n7\n");

    // The second run passes in full and writes nothing.
    const FileState rewritten = stateOf(s.path());
    const RunResult second = s.run(server);
    EXPECT_EQ(second.status, 0) << second.out;
    // All eleven queries pass; the hash-threshold line is not counted as a record.
    EXPECT_NE(second.out.find("passed:  \x1b[32m11/11 (100.0%)"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("rewrote:"), std::string::npos);
    expectUntouched(rewritten, s.path());
}

TEST(RewriteRun, PassingScriptIsNotWritten) {
    const Answers server(kAnswers);
    // Q21's answer of 2,1 sorts to the expected 1,2 under rowsort, and Q12's hash matches, so
    // nothing fails.
    const Script s("query I rowsort\nQ21\n----\n1\n2\n\nquery I nosort\nQ12\n----\n" +
                   hashLine({"1", "2"}) + "\n\nstatement ok\nOK\n");
    const FileState before = stateOf(s.path());
    const RunResult r = s.run(server);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("rewrote:"), std::string::npos);
    expectUntouched(before, s.path());
}

// -stop ends the run at the first failure, so the second record never runs and keeps its 9.
TEST(RewriteRun, WithStopOnlyTheRecordsThatRanAreWritten) {
    const Answers server(kAnswers);
    const Script s("query I nosort\nQ12\n----\n9\n\nquery I nosort\nQ12\n----\n9\n");
    const RunResult r = s.run(server, {"-stop"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("rewrote: 1 records in 1 scripts\n")) << r.out;
    EXPECT_EQ(readFile(s.path()),
              "query I nosort\nQ12\n----\n1\n2\n\nquery I nosort\nQ12\n----\n9\n");
}

// The two conditional records are skipped and stay untouched. In the last checked record, the
// comment before "----" and the lines after the values stay. The comment among the old values goes
// with them. Q21's appended results use \r\n, and like the script they end without a final line
// break.
TEST(RewriteRun, OnlyResultLinesChangeInACrlfScript) {
    const Answers server(kAnswers);
    const std::string head =
        "# a comment\r\n\r\n"
        "statement ok\r\nOK\r\n\r\n"
        "skipif ordwyn\r\nquery I nosort\r\nQ12\r\n----\r\n9\r\n\r\n"
        "onlyif mysql\r\n\r\nquery I nosort\r\nQ12\r\n\r\n"
        "query I nosort\r\nQ12\r\n# before the separator\r\n----\r\n";
    const Script s(head +
                   "# among the old values\r\n9\r\n8\r\n# after them\r\n  \r\n"
                   "query I nosort\r\nQ21");
    EXPECT_EQ(s.run(server).status, 1);
    EXPECT_EQ(readFile(s.path()), head +
                                      "1\r\n2\r\n# after them\r\n  \r\n"
                                      "query I nosort\r\nQ21\r\n----\r\n2\r\n1");
    const RunResult second = s.run(server);
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_NE(second.out.find("skipped: 2\n"), std::string::npos) << second.out;
}

// The six failures are: the statement that errs, the statement error that succeeds, the query
// error, the body that is not JSON, and both labelled Q21 records. Those two are judged against
// the label's 1,2, so neither 9 nor Q21's own hash passes, and the file is left untouched.
TEST(RewriteRun, FailuresThatValuesCannotMendStayAsWritten) {
    const Answers server(kAnswers);
    const Script s(
        "statement ok\nERR\n\n"
        "statement error\nOK\n\n"
        "query I nosort\nERR\n----\n9\n\n"
        "query I nosort\nNOTJSON\n----\n9\n\n"
        "query I nosort L\nQ12\n----\n1\n2\n\n"
        "query I nosort L\nQ21\n----\n9\n\n"
        "query I nosort L\nQ21\n----\n" +
        hashLine({"2", "1"}) + "\n");
    const FileState before = stateOf(s.path());
    const RunResult r = s.run(server);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("failed:  \x1b[31m6\x1b[0m"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("rewrote:"), std::string::npos);
    EXPECT_EQ(r.err, "");
    expectUntouched(before, s.path());
}

}  // namespace
}  // namespace slt::testing
