// -rewrite and the files it writes: links, permission bits, scripts that must not be written,
// a public corpus script, and several workers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "backend/http/http_backend.h"
#include "driver/workers.h"
#include "report/reporter.h"
#include "report/rewrite.h"
#include "support/support.h"

namespace slt::testing {
namespace {

namespace fs = std::filesystem;

// kFailing expects 9 where the server answers 1, so a -rewrite run replaces that one result line
// and leaves exactly kMended, which the tests below compare byte for byte.
const std::string kFailing = "query I nosort\nSELECT 1\n----\n9\n";
const std::string kMended = "query I nosort\nSELECT 1\n----\n1\n";

// The fixed arguments come first and each test appends only its own, such as -file or -dir.
std::vector<std::string> runArgs(const RefServer& server, std::vector<std::string> more) {
    std::vector<std::string> args = {"-url", server.url(), "-rewrite", "-log", ""};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Sorted so the result does not depend on directory iteration order; tests compare it with an
// exact list to show that no temporary file was left behind.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The link's target is relative to the link's own folder. The rewrite must write through the link,
// leave the link a link to the same text, and keep the target's mode of 0640.
TEST(RewriteFiles, ThroughALinkWithItsPermissionBits) {
    const RefServer server;
    TempDir d;
    const std::string real = d.write("data/real.txt", kFailing);
    ::chmod(real.c_str(), 0640);
    ::symlink("data/real.txt", (d.path() + "/link.test").c_str());
    // Status 1 because a record failed, even though it was then mended.
    const RunResult r = runRunner(runArgs(server, {"-file", "link.test"}), d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with("rewrote: 1 records in 1 scripts\n")) << r.out;
    EXPECT_TRUE(fs::is_symlink(d.path() + "/link.test"));
    EXPECT_EQ(fs::read_symlink(d.path() + "/link.test"), "data/real.txt");
    EXPECT_EQ(readFile(real), kMended);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type bits.
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only the target remains in its folder, so no working copy was left beside it.
    EXPECT_EQ(names(d.path() + "/data"), std::vector<std::string>{"real.txt"});
}

TEST(RewriteFiles, AFileReachedTwiceIsRewrittenByNeitherName) {
    const RefServer server;
    TempDir d;
    // A symbolic link beside its target: rewritten by one name, the file would be read by the
    // other with its new text and pass.
    const std::string a = d.write("t/a.test", kFailing);
    ASSERT_EQ(::symlink("a.test", (d.path() + "/t/b.test").c_str()), 0);
    // Two hard links.
    const std::string c = d.write("t/c.test", kFailing);
    ASSERT_EQ(::link(c.c_str(), (d.path() + "/t/d.test").c_str()), 0);
    // A script that no other name reaches is rewritten as usual.
    const std::string e = d.write("t/e.test", kFailing);
    // -dir visits all five names. The a/b pair and the c/d pair each reach one file twice, so
    // every one of those four names is refused with the full list of names. Only e.test is
    // written, which gives the single record in a single script.
    const RunResult r = runRunner(runArgs(server, {"-dir", "t"}), d.path());
    EXPECT_EQ(r.status, 1);
    const std::string ab = ": reached more than once in this run: t/a.test, t/b.test\n";
    const std::string cd = ": reached more than once in this run: t/c.test, t/d.test\n";
    EXPECT_EQ(r.err, "cannot rewrite t/a.test" + ab + "cannot rewrite t/b.test" + ab +
                         "cannot rewrite t/c.test" + cd + "cannot rewrite t/d.test" + cd);
    EXPECT_TRUE(r.out.ends_with("rewrote: 1 records in 1 scripts\n")) << r.out;
    EXPECT_EQ(readFile(a), kFailing);
    EXPECT_EQ(readFile(c), kFailing);
    EXPECT_EQ(readFile(e), kMended);
    EXPECT_TRUE(fs::is_symlink(d.path() + "/t/b.test"));
    // A count of 2 shows that both names still share one inode. A new file put in place under
    // either name would have split them.
    EXPECT_EQ(fs::hard_link_count(c), 2u);
}

// The second record, "statement ok TOUCH", lets the fake server change the file after the runner
// has read it and before it writes back. sameSize differs from script only in 7 for 9, so the
// second case keeps both size and modification time.
TEST(RewriteFiles, NotWrittenWhenChangedSinceItWasRead) {
    const std::string script = kFailing + "\nstatement ok\nTOUCH\n";
    const std::string sameSize = "query I nosort\nSELECT 1\n----\n7\n\nstatement ok\nTOUCH\n";
    struct Case {
        const char* what;
        std::function<void(const std::string&)> edit;
        std::string left;
    } cases[] = {
        {"longer", [](const std::string& p) { std::ofstream(p, std::ios::app) << "#\n"; },
         script + "#\n"},
        // An editor that keeps the file's time (cp -p, touch -r).
        {"the same size, its time put back",
         [&](const std::string& p) {
             // The old times are taken before the write so that utimensat can restore them,
             // leaving the size and modification time as they were read.
             struct stat st {};
             ::stat(p.c_str(), &st);
             writeFile(p, sameSize);
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ::utimensat(AT_FDCWD, p.c_str(), times, 0);
         },
         sameSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::string path = d.write("s.test", script);
        // The server changes the script while it runs.
        FakeServer server([&](const httplib::Request& req, httplib::Response& res) {
            // The edit runs only for the TOUCH record. Every query gets [[1]], so the first
            // record, which expects 9, still fails and has a value to mend.
            if (req.body.find("TOUCH") != std::string::npos) c.edit(path);
            res.set_content(R"({"rows":[[1]]})", "application/json");
        });
        const RunResult r =
            runRunner({"-url", server.url(), "-file", "s.test", "-rewrite", "-log", ""}, d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "cannot rewrite s.test: changed since it was read\n");
        // The only script was refused, so no rewrote line appears at all.
        EXPECT_EQ(r.out.find("rewrote:"), std::string::npos);
        // The file holds exactly the edit's text, so the runner wrote nothing over it.
        EXPECT_EQ(readFile(path), c.left);
    }
}

// Piped input makes /dev/stdin a pipe, not a regular file. Within -c, "sh" fills $0 and the
// script, the binary and the URL become $1, $2 and $3.
TEST(RewriteFiles, NotWrittenWhenNotARegularFile) {
    const RefServer server;
    // sh -c '<pipe the script into the runner>' sh <script> <runner> <url>
    const RunResult r = runProgram(
        "/bin/sh", {"-c", R"(printf '%s' "$1" | "$2" -url "$3" -file /dev/stdin -rewrite -log "")",
                    "sh", kFailing, SLT_BINARY, server.url()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot rewrite /dev/stdin: not a regular file\n");
    EXPECT_EQ(r.out.find("rewrote:"), std::string::npos);
}

// Ignoring SIGXFSZ makes an oversized write fail with "file too large" instead of killing the
// process. In the -c string, $0 is the runner binary and "$@" are its arguments.
TEST(RewriteFiles, AScriptThatCannotBeWrittenFailsTheRunAndStaysAsItWas) {
    const RefServer server;
    TempDir d;
    // 300 values: the new text is larger than the runner may write under the file size limit.
    const std::string script =
        "query I nosort\nWITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x "
        "< 300) SELECT x FROM c\n----\n9\n";
    const std::string path = d.write("s.test", script);
    // sh -c '<ignore SIGXFSZ, limit file sizes, run the runner>' <runner> <arguments>
    std::vector<std::string> args = {"-c", R"(trap "" XFSZ; ulimit -f 1; exec "$0" "$@")",
                                     SLT_BINARY};
    const std::vector<std::string> more = runArgs(server, {"-file", "s.test"});
    args.insert(args.end(), more.begin(), more.end());
    const RunResult r = runProgram("/bin/sh", args, d.path());
    EXPECT_EQ(r.status, 1);
    // The error names a hidden working file beside the script, whose name has a suffix after
    // ".s.test.rewrite-".
    EXPECT_TRUE(r.err.starts_with("cannot rewrite s.test: write " + d.path() + "/.s.test.rewrite-"))
        << r.err;
    EXPECT_TRUE(r.err.ends_with(": file too large\n")) << r.err;
    EXPECT_EQ(readFile(path), script);
    // After the failed write, that working file is gone and the script keeps its old text.
    EXPECT_EQ(names(d.path()), std::vector<std::string>{"s.test"});
}

// The script with the values after each "----" line left out.
std::string blanked(const std::string& text) {
    std::string out;
    bool inResults = false;
    for (std::size_t pos = 0; pos < text.size();) {
        // With no newline left, find gives npos and the min turns that into size - 1, so an
        // unterminated last line is taken whole.
        const std::size_t next = std::min(text.find('\n', pos), text.size() - 1) + 1;
        const std::string line = text.substr(pos, next - pos);
        pos = next;
        // A blank or whitespace-only line ends the results and is itself kept. For
        // "----\n1\n2\n\nquery", the output is "----\n\nquery".
        if (line.find_first_not_of(" \t\r\n") == std::string::npos) inResults = false;
        if (inResults) continue;
        out += line;
        // The "----" line is kept, and only the lines after it are dropped.
        if (line.starts_with("----")) inResults = true;
    }
    return out;
}

// The first run must mend every blanked record, so it fails and reports a rewrite. The second run
// must pass with nothing left to rewrite.
TEST(RewriteFiles, BlankedCorpusScriptsAreWrittenBackAndPassAgain) {
    if (!corpusPresent()) GTEST_SKIP() << kCorpusHelp;
    for (const std::string name : {"select1.test", "select2.test"}) {
        const std::string original = readFile(corpusPath(name));
        TempDir d;
        const std::string path = d.write(name, blanked(original));
        // This checks that blanking really removed values, so the first run has something to mend.
        ASSERT_LT(readFile(path).size(), original.size()) << name;
        {
            // Each run gets a new server so the second run does not see state left by the first.
            const RefServer fresh;
            const RunResult r = runRunner(runArgs(fresh, {"-file", name}), d.path());
            EXPECT_EQ(r.status, 1) << name;
            EXPECT_NE(r.out.find("rewrote: "), std::string::npos) << name;
        }
        const RefServer fresh;
        const RunResult again = runRunner(runArgs(fresh, {"-file", name}), d.path());
        EXPECT_EQ(again.status, 0) << name << again.out;
        // The summary colours its numbers, so the match includes the escape codes around the 0.
        EXPECT_NE(again.out.find("failed:  \x1b[2m0\x1b[0m"), std::string::npos) << name;
        EXPECT_EQ(again.out.find("rewrote:"), std::string::npos) << name;
        // Under its own "hash-threshold" the script is written back as its authors wrote it.
        if (original.starts_with("hash-threshold")) {
            EXPECT_EQ(readFile(path), original) << name;
        }
    }
}

// The scripts run in-process through runScripts with three backends over eight scripts. In each
// script, record one expects 9 and record three has no "----", so both are mended, while the
// rowsort record is left as written: 2 × 8 = 16 records.
TEST(RewriteFiles, SeveralWorkersEachRewriteTheirScripts) {
    // Every query answers 1 and 2; each script has two records to mend and one that passes.
    FakeServer server([](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"rows":[[1],[2]]})", "application/json");
    });
    TempDir d;
    std::vector<std::string> files;
    for (int k = 0; k < 8; ++k) {
        const std::string sql = std::string("SELECT ").append(std::to_string(k));
        files.push_back(d.write(std::string("s").append(std::to_string(k)).append(".test"),
                                "query I\n" + sql + "\n----\n9\n\nquery I rowsort\n" + sql +
                                    "\n----\n2\n1\n\nquery I\n" + sql + "\n"));
    }
    auto runAll = [&](std::string& out) {
        std::vector<std::unique_ptr<Backend>> backends;
        for (int w = 0; w < 3; ++w)
            backends.push_back(std::move(*HttpBackend::create(server.url())));
        const std::string outPath = d.path() + "/out.txt";
        // O_TRUNC starts the file empty on each call, so `out` holds only that run's output. The
        // sink writes both of its streams to this one descriptor.
        const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        RewriteSink sink(fd, fd);
        Reporter reporter({&sink}, false);
        reporter.runStarted(files);
        runScripts(files, backends, reporter, {.keepText = true, .strict = false, .interrupt = {}});
        const bool ok = reporter.runEnded();
        ::close(fd);
        out = readFile(outPath);
        return ok;
    };
    std::string out;
    EXPECT_TRUE(runAll(out));
    EXPECT_EQ(out, "rewrote: 16 records in 8 scripts\n");
    for (int k = 0; k < 8; ++k) {
        const std::string sql = std::string("SELECT ").append(std::to_string(k));
        EXPECT_EQ(readFile(files[static_cast<std::size_t>(k)]),
                  "query I\n" + sql + "\n----\n1\n2\n\nquery I rowsort\n" + sql +
                      "\n----\n2\n1\n\nquery I\n" + sql + "\n----\n1\n2\n");
    }
    // On the second run every record passes, so the sink writes nothing.
    EXPECT_TRUE(runAll(out));
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace slt::testing
