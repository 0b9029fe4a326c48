// The files a run writes its reports into are written through, never replaced: a symbolic
// link is followed, and a FIFO, a terminal or a device is opened when the report is written
// (without waiting for a reader) and written directly; a write that fails there fails the run.

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "support/spawn.h"
#include "support/support.h"

namespace slt::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A run of one passing script, t/a.test, with `more` options, in `d`.
RunResult passingRun(const TempDir& d, const std::vector<std::string>& more) {
    FakeServer server = acceptingServer();
    d.write("t/a.test", "statement ok\nSELECT 'a'\n");
    std::vector<std::string> args = {"-url", server.url(),      "-dir",
                                     "t",    "-progress=false", "-color=false"};
    args.insert(args.end(), more.begin(), more.end());
    return runProgram(SLT_BINARY, args, d.path(), 60s);
}

bool isReport(const std::string& s) {
    return s.starts_with("<?xml") && s.ends_with("</testsuites>\n") &&
           s.find("<testcase classname=\"sqllogictest\" name=\"t/a.test\"") != std::string::npos;
}

std::ptrdiff_t entryCount(const std::string& dir) {
    return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

mode_t typeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & S_IFMT;
}

// Everything that can be read from `fd` now, up to the end of the data.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

TEST(OutputFiles, JUnitThroughASymbolicLinkWritesItsTarget) {
    for (const bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "the target exists" : "a dangling link");
        TempDir d;
        if (targetExists) d.write("out/real.xml", "old report\n");
        fs::create_directories(d.path() + "/out");
        ASSERT_EQ(::symlink("out/real.xml", (d.path() + "/r.xml").c_str()), 0);
        const RunResult r = passingRun(d, {"-junit", "r.xml"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(typeOf(d.path() + "/r.xml"), S_IFLNK);
        EXPECT_EQ(fs::read_symlink(d.path() + "/r.xml"), "out/real.xml");
        EXPECT_TRUE(isReport(readFile(d.path() + "/out/real.xml")));
        EXPECT_EQ(entryCount(d.path() + "/out"), 1);  // nothing left beside it
    }
}

TEST(OutputFiles, JUnitIntoAFifo) {
    TempDir d;
    const std::string fifo = d.path() + "/r.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Nobody reads: the report cannot be written, and the run does not wait for a reader.
    const RunResult alone = passingRun(d, {"-junit", "r.fifo"});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.err, "cannot write JUnit report: open r.fifo: no such device or address\n");
    EXPECT_EQ(typeOf(fifo), S_IFIFO);

    // A reader gets the report.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const RunResult read = passingRun(d, {"-junit", "r.fifo"});
    const std::string got = drain(reader);
    ::close(reader);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.err, "");
    EXPECT_TRUE(isReport(got)) << got;
    EXPECT_EQ(typeOf(fifo), S_IFIFO);
    EXPECT_EQ(entryCount(d.path()), 3);  // r.fifo, the failure log and t: nothing beside
}

TEST(OutputFiles, JUnitIntoATerminal) {
    int master = -1, slave = -1;
    termios raw{};
    ::cfmakeraw(&raw);  // the bytes as written
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    const std::string tty = ::ttyname(slave);
    TempDir d;
    const RunResult r = passingRun(d, {"-junit", tty});
    ::close(slave);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    const std::string got = drain(master);
    ::close(master);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(isReport(got)) << got;
}

// The runner's standard output is a terminal whose far end is gone: the report written
// there fails the run, and says so.
TEST(OutputFiles, JUnitIntoATerminalWhoseFarEndIsClosed) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::close(master);
    FakeServer server = acceptingServer();
    TempDir d;
    d.write("t/a.test", "statement ok\nSELECT 'a'\n");
    const pid_t pid = spawnProgram(
        SLT_BINARY,
        {"-url", server.url(), "-dir", "t", "-progress=false", "-color=false", "-junit",
         "/proc/self/fd/1"},
        {.cwd = d.path(), .in = {}, .out = {slave, ""}, .err = {-1, d.path() + "/err"}});
    ::close(slave);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(readFile(d.path() + "/err"),
              "cannot write JUnit report: open /proc/self/fd/1: input/output error\n");
    EXPECT_EQ(namesSent(server), std::set<std::string>{"a"});
}

// A character device made for the test that takes no byte (as /dev/full); skipped where
// device nodes cannot be made or used.
std::string fullDevice(const TempDir& d) {
    const std::string node = d.path() + "/full";
    if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) return "";
    const int fd = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return "";
    ::close(fd);
    return node;
}

TEST(OutputFiles, ReportsIntoAFullDeviceFailTheRun) {
    TempDir d;
    const std::string full = fullDevice(d);
    if (full.empty()) GTEST_SKIP() << "cannot make a device node here (needs root)";
    const RunResult junit = passingRun(d, {"-junit", "full"});
    EXPECT_EQ(junit.status, 1);
    EXPECT_EQ(junit.err, "cannot write JUnit report: write full: no space left on device\n");
    EXPECT_EQ(typeOf(full), S_IFCHR);

    const RunResult log = passingRun(d, {"-log", "full", "-v"});
    EXPECT_EQ(log.status, 1);
    EXPECT_EQ(log.err, "cannot write log file: write full: no space left on device\n");
    EXPECT_EQ(typeOf(full), S_IFCHR);
}

TEST(OutputFiles, LogIntoAFifo) {
    TempDir d;
    const std::string fifo = d.path() + "/log.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Nobody reads: the run does not start, rather than fill the pipe and wait forever.
    const RunResult alone = passingRun(d, {"-log", "log.fifo", "-v"});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.err, "cannot open log file: open log.fifo: no such device or address\n");
    EXPECT_EQ(alone.out, "");

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const RunResult read = passingRun(d, {"-log", "log.fifo", "-v"});
    const std::string got = drain(reader);
    ::close(reader);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(got, "  ok   t/a.test:1\n");
    EXPECT_EQ(typeOf(fifo), S_IFIFO);
}

}  // namespace
}  // namespace slt::testing
