// The built program's command line, run list and exit statuses. Scripts here hold no
// records, or only skipped ones, so no server is needed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/support.h"

namespace slt::testing {
namespace {

// Help flags exit 0 with the usage on standard error and nothing on standard output. A malformed
// command line exits 2 and prints one error line before that same usage. "--help -bogus" exits 0
// with no error line.
TEST(Cli, HelpAndMalformedCommandLines) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string firstErrLine;  // empty: the listing starts at once
    } cases[] = {
        {{"-h"}, 0, ""},
        {{"-help"}, 0, ""},
        {{"--help", "-bogus"}, 0, ""},
        {{"-ur", "x"}, 2, "flag provided but not defined: -ur"},
        {{"-pg-port", "abc"}, 2, "invalid value \"abc\" for flag -pg-port: parse error"},
        {{"-dir"}, 2, "flag needs an argument: -dir"},
        {{"-stop=maybe"}, 2, "invalid boolean value \"maybe\" for -stop: parse error"},
        {{"-url", "http://127.0.0.1:1,http://127.0.0.1:1"},
         2,
         "-url names the address \"http://127.0.0.1:1\" twice: each worker needs a server of its "
         "own"},
        {{"-pg", "-pg-db", "a,a"},
         2,
         "-pg-db names the database \"a\" twice: each worker needs a database of its own"},
    };
    for (const auto& c : cases) {
        const RunResult r = runRunner(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        // Only the two ends of the usage are compared (its first flag, -color, and its last,
        // -version), so flags between them may change without touching this test.
        const std::string usage = "Usage of " + std::string(SLT_BINARY) + ":\n  -color\n";
        const std::string want = c.firstErrLine.empty() ? usage : c.firstErrLine + "\n" + usage;
        EXPECT_TRUE(r.err.starts_with(want)) << r.err;
        EXPECT_TRUE(r.err.ends_with("  -version\n    \tPrint the version and exit\n")) << r.err;
    }
}

TEST(Cli, MissingScriptIsReportedAndFailsTheRun) {
    TempDir d;
    // kUnreachable is never contacted, because the script cannot be opened.
    const RunResult r = runRunner({"-url", kUnreachable, "-file", "x.test"}, d.path());
    EXPECT_EQ(r.err, "error in x.test: open x.test: no such file or directory\n");
    // Colour is on by default, and the summary still begins with the live line's return-and-erase
    // even though no script line was drawn.
    EXPECT_EQ(maskTimes(r.out),
              "\r\x1b[K\x1b[1m--- Summary ---\x1b[0m\n"
              "passed:  \x1b[32m0/0 (0.0%)\x1b[0m\n"
              "failed:  \x1b[2m0\x1b[0m\n"
              "skipped: 0\n"
              "time:    <T>\n"
              "thru:    \x1b[36m<Q>\x1b[0m\n"
              "unreadable: 1 script (see above)\n");
    // A run whose script could not be read does not pass.
    EXPECT_EQ(r.status, 1);
}

TEST(Cli, TooLongLineFailsOnlyThatScript) {
    TempDir d;
    // The 70000-byte line is longer than the reader allows. b.test's only record is skipped under
    // this engine's name, so no server is needed.
    d.write("t/a.test", "statement ok\nSELECT 1\n\n" + std::string(70000, 'x') + "\n");
    d.write("t/b.test", "skipif ordwyn\nstatement ok\nSELECT 1\n");
    const RunResult r = runRunner({"-url", kUnreachable, "-dir", "t"}, d.path());
    EXPECT_EQ(r.err, "error in t/a.test: line scanner: token too long\n");
    // The readable script shows the position the unreadable one would have had.
    EXPECT_NE(r.out.find("\r\x1b[K\x1b[2m[1/2]\x1b[0m b.test"), std::string::npos) << r.out;
    // The unreadable script gets no progress line; it appears only in its error on standard error.
    EXPECT_EQ(r.out.find("a.test"), std::string::npos);
    EXPECT_NE(r.out.find("skipped: 1\n"), std::string::npos);
    EXPECT_EQ(r.status, 1);
}

TEST(Cli, RunListOrderAndSources) {
    TempDir d;
    for (const char* f : {"t/a/b.test", "t/a.test", "t/B.test"})
        d.write(f, "# empty\n");
    const RunResult r = runRunner({"-url", kUnreachable, "-dir", "t", "-log", ""}, d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The order is byte order of the paths: "B" (0x42) sorts before "a" (0x61), and "a.test"
    // before "a/b.test" because '.' (0x2E) sorts before '/' (0x2F).
    const auto b = r.out.find("[1/3]\x1b[0m B.test");
    const auto a = r.out.find("[2/3]\x1b[0m a.test");
    const auto ab = r.out.find("[3/3]\x1b[0m a/b.test");
    EXPECT_TRUE(b != std::string::npos && a != std::string::npos && ab != std::string::npos)
        << r.out;
    EXPECT_LT(b, a);
    EXPECT_LT(a, ab);
}

// -file wins even when the -dir it is given with does not exist. A -dir that names a file runs
// that file alone.
TEST(Cli, FileOverridesDirAndDirMayNameAScript) {
    TempDir d;
    d.write("a.test", "skipif ordwyn\nstatement ok\nSELECT 1\n");
    const RunResult viaFile =
        runRunner({"-url", kUnreachable, "-dir", "missing", "-file", "a.test"}, d.path());
    EXPECT_EQ(viaFile.status, 0) << viaFile.err;
    EXPECT_NE(viaFile.out.find("[1/1]\x1b[0m a.test"), std::string::npos);

    const RunResult viaDir = runRunner({"-url", kUnreachable, "-dir", "a.test"}, d.path());
    EXPECT_EQ(viaDir.status, 0) << viaDir.err;
    EXPECT_NE(viaDir.out.find("[1/1]\x1b[0m a.test"), std::string::npos);
}

TEST(Cli, NothingToRun) {
    TempDir d;
    d.write("notes.txt", "");
    ::mkdir((d.path() + "/empty").c_str(), 0755);
    // A missing folder, an empty one and a file that is not a script each end in the same error,
    // with exit status 1.
    for (const std::string dir : {"missing", "empty", "notes.txt"}) {
        // An existing log is emptied before the scripts are looked for.
        d.write("sqllogictest-failures.log", "old entries\n");
        const RunResult r = runRunner({"-url", kUnreachable, "-dir", dir}, d.path());
        EXPECT_EQ(r.status, 1) << dir;
        EXPECT_EQ(r.err, "no .test files found in " + dir + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readFile(d.path() + "/sqllogictest-failures.log"), "");
    }
}

// t/sub gets mode 0 while its parents stay reachable. The run is done as an unprivileged user,
// because root would still be able to list the folder.
TEST(Cli, UnlistableFolderFailsDiscovery) {
    TempDir d;
    d.write("t/a.test", "");
    d.write("t/sub/b.test", "");
    ::chmod(d.path().c_str(), 0755);
    ::chmod((d.path() + "/t").c_str(), 0755);
    ::chmod((d.path() + "/t/sub").c_str(), 0);
    std::string exe = SLT_BINARY;
    // Run as an unprivileged user, who cannot list the folder.
    const RunResult r = runProgram(
        "/usr/sbin/runuser",
        {"-u", "nobody", "--", exe, "-url", kUnreachable, "-dir", d.path() + "/t", "-log", ""},
        "/");
    // Status 127, or any message from runuser itself, means the user switch failed, so the test is
    // skipped rather than failed.
    if (r.status == 127 || r.err.find("runuser:") != std::string::npos) {
        GTEST_SKIP() << "cannot switch users here: " << r.err;
    }
    // One unlistable folder fails discovery as a whole: the readable t/a.test is not run, and the
    // error reads like one for a run with nothing found.
    EXPECT_EQ(r.err, "no .test files found in " + d.path() + "/t\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Cli, LogCannotBeCreated) {
    TempDir d;
    const RunResult r =
        runRunner({"-url", kUnreachable, "-dir", "missing", "-log", "no/such/dir/x.log"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot open log file: open no/such/dir/x.log: no such file or directory\n");
}

TEST(Cli, ArgumentsAfterAPathAreReadToo) {
    TempDir d;
    d.write("a.test", "");
    // "run.test" names a script, which does not go with -file; "-log ''" after it is read.
    const RunResult r =
        runRunner({"-url", kUnreachable, "-file", "a.test", "run.test", "-log", ""}, d.path());
    // Status 2 is the command-line error. The absent log file shows that the "-log ''" given after
    // the stray path was still read.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(std::filesystem::exists(d.path() + "/sqllogictest-failures.log"));
    const RunResult named = runRunner({"-url", kUnreachable, "a.test", "-log", ""}, d.path());
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.out.find("[1/1]\x1b[0m a.test"), std::string::npos) << named.out;
    EXPECT_FALSE(std::filesystem::exists(d.path() + "/sqllogictest-failures.log"));
}

TEST(Cli, ClosedStandardOutputDoesNotEndTheRun) {
    TempDir d;
    std::string script;
    for (int i = 0; i < 200; ++i)
        script += "statement ok\nSELECT " + std::to_string(i) + "\n\n";
    d.write("a.test", script);
    // The reader of standard output goes away after one byte; every failure still reaches
    // the log and the exit status still tells.
    const RunResult r =
        runProgram("/bin/bash",
                   {"-c", std::string(SLT_BINARY) + " -url " + kUnreachable +
                              " -file a.test | head -c 1 >/dev/null; echo ${PIPESTATUS[0]}"},
                   d.path());
    EXPECT_EQ(r.out, "1\n");
    const std::string log = readFile(d.path() + "/sqllogictest-failures.log");
    std::size_t entries = 0;
    for (std::size_t p = log.find("FAIL "); p != std::string::npos; p = log.find("FAIL ", p + 1)) {
        ++entries;
    }
    // All 200 failures reach the log even though standard output was closed after its first byte.
    EXPECT_EQ(entries, 200u);
}

TEST(Cli, ReleasesEverythingAndKeepsPermissions) {
    TempDir d;
    d.write("a.test", "");
    // The umask is process-wide and inherited by the runner, so it is set just for this run and
    // restored right after it.
    const mode_t old = ::umask(022);
    const RunResult r = runRunner({"-url", kUnreachable, "-file", "a.test"}, d.path());
    ::umask(old);
    EXPECT_EQ(r.status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((d.path() + "/sqllogictest-failures.log").c_str(), &st), 0);
    // Under umask 022 the log's mode comes out as 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace slt::testing
