// Start-up checks through the built program: -url must name an HTTP server, closed standard
// descriptors never send terminal text into the failure log, and no output file may be a
// script of the run list or another output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/support.h"

extern char** environ;

namespace slt::testing {
namespace {

namespace fs = std::filesystem;

FakeServer acceptingServer() {
    return FakeServer([](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
}

// What a folder holds: every file's bytes and modification time, every link's target.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string p = e.path().string();
        if (e.is_symlink()) {
            files[p] = "-> " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            struct stat st {};
            ::stat(p.c_str(), &st);
            files[p] = std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec) + " " + readFile(p);
        }
    }
    return files;
}

// Every file under `dir` dated in the past, so that any write shows in its time.
void backdate(const std::string& dir) {
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_symlink() && e.is_regular_file()) {
            ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), past, 0), 0);
        }
    }
}

const std::string kOldLog = "FAIL t/a.test:1: expected error, got ok\n     SQL: SELECT 1\n";

TEST(StartupHardening, UrlThatNamesNoHttpServerFailsBeforeTheLog) {
    FakeServer server = acceptingServer();
    TempDir d;
    d.write("t/a.test", "statement ok\nSELECT 1\n");
    // What a file:// address would answer from: with it, the run would pass with no server.
    d.write("srv/query", "{}");
    struct Case {
        std::string url;
        std::string scheme;
    } cases[] = {
        {"file://" + d.path() + "/srv", "file"},
        {"ftp://127.0.0.1:9", "ftp"},
        {"FTP://127.0.0.1:9", "FTP"},
        {"gopher://127.0.0.1:9", "gopher"},
        {server.url() + ",ftp://127.0.0.1:9", "ftp"},
    };
    for (const auto& c : cases) {
        for (const bool logThere : {true, false}) {
            SCOPED_TRACE(c.url + (logThere ? " (log there)" : " (no log)"));
            fs::remove(d.path() + "/old.log");
            if (logThere) d.write("old.log", kOldLog);
            backdate(d.path());
            const auto before = snapshot(d.path());
            const RunResult r = runRunner(
                {"-url", c.url, "-dir", "t", "-log", "old.log", "-junit", "j.xml"}, d.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("scheme \"" + c.scheme + "\""), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(snapshot(d.path()), before);
            EXPECT_TRUE(server.bodies().empty());
        }
    }
}

TEST(StartupHardening, UrlSchemeRulesLeaveOtherAddressesAlone) {
    FakeServer server = acceptingServer();
    TempDir d;
    d.write("t/a.test", "statement ok\nSELECT 1\n");
    d.write("srv/query", "{}");
    // The scheme in capitals is still HTTP.
    const std::string upper = "HTTP://127.0.0.1:" + std::to_string(server.port());
    const RunResult r = runRunner({"-url", upper, "-dir", "t"}, d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.bodies().size(), 1u);

    // Without "://" the address is the client's to judge, and it speaks HTTP only: the record
    // fails rather than reading the folder's file.
    const RunResult noSlashes =
        runRunner({"-url", "file:" + d.path() + "/srv", "-dir", "t", "-log", "f.log"}, d.path());
    EXPECT_EQ(noSlashes.status, 1);
    EXPECT_EQ(noSlashes.err, "");
    EXPECT_TRUE(readFile(d.path() + "/f.log").starts_with("FAIL t/a.test:1: http error: "))
        << readFile(d.path() + "/f.log");

    // With -pg the address is not looked at: the run gets as far as the database.
    const RunResult pg = runRunner({"-pg", "-pg-host", "127.0.0.1", "-pg-port", "9", "-url",
                                    "ftp://127.0.0.1:9", "-dir", "t", "-log", "p.log"},
                                   d.path());
    EXPECT_EQ(pg.status, 1);
    EXPECT_EQ(pg.err.find("scheme"), std::string::npos) << pg.err;
    EXPECT_NE(pg.err.find("PostgreSQL"), std::string::npos) << pg.err;
}

// Starts the runner with the standard descriptors in `closed` closed (the others on files in
// `dir`) and waits for it; returns its exit status.
int runWithClosed(const std::vector<std::string>& args, const std::string& dir,
                  const std::set<int>& closed) {
    std::vector<std::string> store = {SLT_BINARY};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    for (int fd = 0; fd <= 2; ++fd) {
        if (closed.contains(fd)) {
            posix_spawn_file_actions_addclose(&fa, fd);
        } else if (fd == 0) {
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        } else {
            posix_spawn_file_actions_addopen(&fa, fd, (fd == 1 ? out : err).c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
    }
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, SLT_BINARY, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A closed standard descriptor would be taken by the first file opened (the failure log),
// which would then receive the live line, the status lines, the summary or the errors.
TEST(StartupHardening, ClosedStandardDescriptorsKeepTerminalTextOutOfTheLog) {
    FakeServer server = acceptingServer();
    const std::string entry = "FAIL t/a.test:1: expected error, got ok\n     SQL: SELECT 'a'\n";
    const std::set<int> cases[] = {{1}, {2}, {0}, {1, 2}, {0, 1, 2}};
    for (const std::set<int>& closed : cases) {
        std::string what = "closed:";
        for (int fd : closed)
            what += " " + std::to_string(fd);
        SCOPED_TRACE(what);
        TempDir d;
        d.write("t/a.test", "statement error\nSELECT 'a'\n");
        d.write("t/b.test", "statement ok\nSELECT 'b'\n");
        // An unreadable script: its error goes to standard error.
        fs::create_symlink("missing", d.path() + "/t/gone.test");
        const int status =
            runWithClosed({"-url", server.url(), "-dir", "t", "-log", "f.log", "-junit", "j.xml"},
                          d.path(), closed);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(readFile(d.path() + "/f.log"), entry);
        const std::string junit = readFile(d.path() + "/j.xml");
        EXPECT_TRUE(junit.starts_with("<?xml")) << junit.substr(0, 200);
        EXPECT_EQ(junit.find('\033'), std::string::npos);
        if (!closed.contains(1)) {
            EXPECT_NE(readFile(d.path() + "/stdout.txt").find("--- Summary ---"),
                      std::string::npos);
        }
        if (!closed.contains(2)) {
            EXPECT_EQ(readFile(d.path() + "/stderr.txt"),
                      "error in t/gone.test: open t/gone.test: no such file or directory\n");
        }
    }
}

// -log or -junit naming a script of the run list (also through a symbolic or a hard link), or
// both naming one file: the run fails at start-up, and every file stays as it was.
TEST(StartupHardening, OutputFileThatIsAScriptOrTheOtherOutput) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-file", "x.test", "-log", "x.test"},
         "the failure log \"x.test\" is the script \"x.test\": choose another file"},
        // A script that is not there would be the log made in its place, and pass.
        {{"-file", "missing.test", "-log", "./missing.test"},
         "the failure log \"./missing.test\" is the script \"missing.test\": choose another "
         "file"},
        {{"-file", "t/missing.test", "-log", "", "-junit", "t/missing.test"},
         "the JUnit report \"t/missing.test\" is the script \"t/missing.test\": choose another "
         "file"},
        {{"-dir", "t", "-log", "t/a.test"},
         "the failure log \"t/a.test\" is the script \"t/a.test\": choose another file"},
        {{"-dir", "t", "-log", "link.test"},
         "the failure log \"link.test\" is the script \"t/a.test\": choose another file"},
        {{"-dir", "t", "-log", "hard.test"},
         "the failure log \"hard.test\" is the script \"t/b.test\": choose another file"},
        {{"-file", "link.test", "-log", "t/a.test"},
         "the failure log \"t/a.test\" is the script \"link.test\": choose another file"},
        {{"-dir", "t", "-log", "", "-junit", "t/b.test"},
         "the JUnit report \"t/b.test\" is the script \"t/b.test\": choose another file"},
        {{"-dir", "t", "-junit", "hard.test"},
         "the JUnit report \"hard.test\" is the script \"t/b.test\": choose another file"},
        {{"-dir", "t", "-log", "old.log", "-junit", "old.log"},
         "the failure log \"old.log\" and the JUnit report \"old.log\" are the same file"},
        {{"-dir", "t", "-log", "old.log", "-junit", "t/../old.log"},
         "the failure log \"old.log\" and the JUnit report \"t/../old.log\" are the same file"},
        {{"-dir", "t", "-log", "new.log", "-junit", "./new.log"},
         "the failure log \"new.log\" and the JUnit report \"./new.log\" are the same file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        FakeServer server = acceptingServer();
        TempDir d;
        d.write("t/a.test", "statement ok\nSELECT 1\n");
        d.write("t/b.test", "statement error\nSELECT 2\n");
        d.write("x.test", "statement ok\nSELECT 3\n");
        d.write("old.log", kOldLog);
        fs::create_symlink("t/a.test", d.path() + "/link.test");
        fs::create_hard_link(d.path() + "/t/b.test", d.path() + "/hard.test");
        backdate(d.path());
        const auto before = snapshot(d.path());
        std::vector<std::string> args = {"-url", server.url()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runRunner(args, d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_TRUE(server.bodies().empty());
        EXPECT_EQ(snapshot(d.path()), before);
    }
}

}  // namespace
}  // namespace slt::testing
