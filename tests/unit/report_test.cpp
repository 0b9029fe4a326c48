/*
 * Tests the reporter's text output and its terminal sink. The pure formatters come first: duration
 * rounding and text, display names relative to a script folder, fixed-point numbers, and the
 * progress, status and summary lines with and without colour. Expected lines are built from
 * literal ANSI escapes, and the `progress` helper assembles a whole progress line so each case
 * varies only the fields it tests. The sink tests give `TerminalSink` the write ends of
 * SOCK_SEQPACKET socket pairs, so draining them returns one string per write and the number of
 * writes can be asserted. A clock lambda passed to `Reporter` lets a test move time by hand.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "common/path.h"
#include "report/format.h"
#include "report/reporter.h"
#include "report/terminal.h"

namespace slt {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

using Counts = RunTotals;

// The progress line from its fields; `name` and `counts` are given already padded.
std::string progress(const std::string& posTotal, const std::string& name, const std::string& rate,
                     const std::string& counts, const std::string& times, const std::string& thru) {
    // `\r` and `\033[K` return to column 0 and erase the line. The position is dimmed (`2m`) and
    // the throughput is cyan (`36m`), each reset by `\033[0m`. The other fields are joined by two
    // spaces.
    return "\r\033[K\033[2m[" + posTotal + "]\033[0m " + name + "  " + rate + "  " + counts + "  " +
           times + "  \033[36m" + thru + "\033[0m";
}

// A socket pair that keeps the boundaries of every write, so a test can tell how many
// writes reached it.
class Packets {
  public:
    // SOCK_SEQPACKET keeps message boundaries, so each recv returns exactly one write. `ok_`
    // records whether socketpair succeeded, so a test can ASSERT on it before handing out
    // descriptors.
    Packets() { ok_ = ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_) == 0; }
    // Both ends are closed only when they were created; otherwise `fds_` still holds -1.
    ~Packets() {
        if (ok_) {
            ::close(fds_[0]);
            ::close(fds_[1]);
        }
    }
    // A copy would close the same two descriptors a second time.
    Packets(const Packets&) = delete;
    Packets& operator=(const Packets&) = delete;
    bool ok() const { return ok_; }
    // The sink writes to `fds_[1]`, and `drain` reads what arrives on `fds_[0]`.
    int writeFd() const { return fds_[1]; }
    // Every message sent so far, one string per write.
    std::vector<std::string> drain() const {
        std::vector<std::string> out;
        // Each message is expected to fit in 64 KiB, which is far more than any report line.
        std::string buf(1 << 16, '\0');
        for (;;) {
            // MSG_DONTWAIT makes recv fail with EAGAIN once the queue is empty, so draining stops
            // instead of blocking.
            const ssize_t n = ::recv(fds_[0], buf.data(), buf.size(), MSG_DONTWAIT);
            // A recv cut short by a signal is retried, so it does not end the drain early.
            if (n < 0 && errno == EINTR) continue;
            // Both an error such as EAGAIN and a zero-length read end the loop.
            if (n <= 0) break;
            out.emplace_back(buf.data(), static_cast<std::size_t>(n));
        }
        return out;
    }

  private:
    // These stay -1 unless socketpair fills them.
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

// --- Rounding and duration text --------------------------------------------------------

TEST(Report, RoundDuration) {
    // `roundDuration` rounds to the nearest multiple of `unit`, with halves going up. For example,
    // 59.5 s rounds to 60 s, while 59.499999999 s rounds to 59 s. `nanoseconds::max()` must come
    // back unchanged rather than wrap.
    struct Case {
        nanoseconds in, unit, want;
    } cases[] = {
        {0ns, 1s, 0ns},
        {59'490'000'000ns, 1s, 59s},
        {59'500'000'000ns, 1s, 60s},  // exactly half a unit rounds up
        {59'499'999'999ns, 1s, 59s},
        {499'999'999ns, 1s, 0s},
        {500'000'000ns, 1s, 1s},
        {120s, 1s, 120s},
        {499'999ns, 1ms, 0ms},
        {500'000ns, 1ms, 1ms},
        {1'234'500'000ns, 1ms, 1'235ms},
        {1'234'499'999ns, 1ms, 1'234ms},
        {999'500'000ns, 1ms, 1'000ms},
        {nanoseconds::max(), 1s, nanoseconds::max()},  // no overflow past the largest span
    };
    // On failure, the input and unit are printed as raw nanosecond counts.
    for (const auto& c : cases) {
        EXPECT_EQ(roundDuration(c.in, c.unit), c.want) << c.in.count() << " / " << c.unit.count();
    }
}

// `durationText` leaves out leading zero units but keeps the inner ones (1h+5s gives "1h0m5s").
// Hours never roll into days. Below a second it prints milliseconds. Above a second, milliseconds
// become a decimal fraction with trailing zeros trimmed, so 2250ms gives "2.25s" and 1h+10ms gives
// "1h0m0.01s".
TEST(Report, DurationText) {
    struct Case {
        nanoseconds in;
        std::string want;
    } cases[] = {
        // Whole seconds.
        {0s, "0s"},
        {1s, "1s"},
        {59s, "59s"},
        {60s, "1m0s"},
        {3600s, "1h0m0s"},
        {2h + 3min + 4s, "2h3m4s"},
        {26h, "26h0m0s"},
        {1h + 5s, "1h0m5s"},
        // Whole milliseconds.
        {1ms, "1ms"},
        {250ms, "250ms"},
        {999ms, "999ms"},
        {1000ms, "1s"},
        {1234ms, "1.234s"},
        {2250ms, "2.25s"},
        {1min + 2500ms, "1m2.5s"},
        {1min + 2ms, "1m0.002s"},
        {1h + 10ms, "1h0m0.01s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(durationText(c.in), c.want) << c.in.count();
}

// Rounding can carry into the next unit: 3,599.5 s rounds to 3,600 s and prints "1h0m0s". A zero
// result prints as "0s", not "0ms". For example, 62,499,600,000ns at 1ms rounds to 62,500 ms,
// which prints "1m2.5s".
TEST(Report, RoundedDurationText) {
    struct Case {
        nanoseconds in, unit;
        std::string want;
    } cases[] = {
        {59'500'000'000ns, 1s, "1m0s"},   {59'490'000'000ns, 1s, "59s"},
        {499'999'999ns, 1s, "0s"},        {3'599'500'000'000ns, 1s, "1h0m0s"},
        {499'999ns, 1ms, "0s"},           {500'000ns, 1ms, "1ms"},
        {999'499'999ns, 1ms, "999ms"},    {999'500'000ns, 1ms, "1s"},
        {1'234'500'000ns, 1ms, "1.235s"}, {62'499'600'000ns, 1ms, "1m2.5s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(durationText(roundDuration(c.in, c.unit)), c.want) << c.in.count();
    }
}

// --- Display names ---------------------------------------------------------------------

TEST(Report, DisplayName) {
    // The cases treat the default root as the folder testdata/sqllogictest, so scripts under it
    // lose that prefix.
    const std::string def(kDefaultScriptRoot);
    struct Case {
        std::string root, in, want;
    } cases[] = {
        // The default folder: the names of before.
        {def, "testdata/sqllogictest/select1.test", "select1.test"},
        {def, "testdata/sqllogictest/index/a.test", "index/a.test"},
        {def, "./testdata/sqllogictest/c.test", "c.test"},
        {def, "testdata//sqllogictest/./a/../e.test", "e.test"},
        {def, "testdata/sqllogictest/index/", "index"},
        // Outside the folder: the path, cleaned.
        {def, "testdata/other/b.test", "testdata/other/b.test"},
        {def, "b.test", "b.test"},
        {def, "/tmp/x/d.test", "/tmp/x/d.test"},
        {def, "", "."},
        {def, ".", "."},
        {def, "testdata/sqllogictest", "testdata/sqllogictest"},
        {def, "testdata/sqllogictest/", "testdata/sqllogictest"},
        {def, "../x.test", "../x.test"},
        {def, "/tmp/x/", "/tmp/x"},
        {def, "testdata/sqllogictest/../sqllogictest2/f.test", "testdata/sqllogictest2/f.test"},
        {def, "testdata/sqllogictestx/g.test", "testdata/sqllogictestx/g.test"},
        {def, "testdata", "testdata"},
        {def, "/", "/"},
        // -dir in its forms: relative to it, as discovery joins its paths.
        {".", "a.test", "a.test"},
        {".", "sub/a.test", "sub/a.test"},
        {"./t/", "t/a.test", "a.test"},
        {"./t/", "t/x/a.test", "x/a.test"},
        {"/abs/t", "/abs/t/a.test", "a.test"},
        {"/abs/t/", "/abs/t/index/1/slt_good_0.test", "index/1/slt_good_0.test"},
        {"../t", "../t/a.test", "a.test"},
        {"../../t/demo", "../../t/demo/basics.test", "basics.test"},
        {"link", "link/a.test", "a.test"},  // a linked folder, by its own name
        {"link/", "link/sub/a.test", "sub/a.test"},
        // The script given as -dir: its path.
        {"one.test", "one.test", "one.test"},
        // No folder (-file, named paths, -rerun-failed): the path as given, cleaned.
        {"", "t/a.test", "t/a.test"},
        {"", "./t//a.test", "t/a.test"},
        {"", "/abs/t/a.test", "/abs/t/a.test"},
        {"", "../t/./a.test", "../t/a.test"},
        {"", "-a.test", "-a.test"},
        // Two named folders with scripts of one relative name stay apart.
        {"", "a/x.test", "a/x.test"},
        {"", "b/x.test", "b/x.test"},
    };
    // The path is cleaned lexically, then made relative to `root` only when it lies strictly
    // inside it. The root itself keeps its cleaned path. A mere string prefix ("sqllogictestx")
    // does not count as inside, and an empty `root` leaves the cleaned path as it is.
    for (const auto& c : cases)
        EXPECT_EQ(displayName(c.in, c.root), c.want) << '"' << c.root << "\" \"" << c.in << '"';
}

// `path::rel(base, target)` works lexically. An empty target counts as ".", so going from a/b to
// it takes two "..", and a trailing slash on the target is ignored.
TEST(Report, LexicalRelOfEmptyTarget) {
    EXPECT_EQ(path::rel("a/b", "."), "../..");
    EXPECT_EQ(path::rel("a/b", ""), "../..");
    EXPECT_EQ(path::rel(".", "."), ".");
    EXPECT_EQ(path::rel("a", "a/b/"), "b");
}

// --- Number text -----------------------------------------------------------------------

TEST(Report, FixedTextRoundsLikePrintf) {
    // `fixedText` rounds like printf's %.*f: an exact binary half goes to even (2.5 gives "2", 3.5
    // gives "4", 0.125 gives "0.12"). The stored double of 0.135 lies above the half and gives
    // "0.14". Carries widen the text, so 99.99 gives "100.0".
    struct Case {
        double v;
        int decimals;
        std::string want;
    } cases[] = {
        {99.9, 1, "99.9"},  {99.99, 1, "100.0"}, {0, 1, "0.0"},         {2.5, 0, "2"},
        {3.5, 0, "4"},      {999.6, 0, "1000"},  {999.96, 1, "1000.0"}, {1.5, 2, "1.50"},
        {0.125, 2, "0.12"}, {0.135, 2, "0.14"},  // binary value decides
    };
    for (const auto& c : cases)
        EXPECT_EQ(fixedText(c.v, c.decimals), c.want) << c.v;
}

// --- Progress line ---------------------------------------------------------------------

TEST(Report, ProgressLineWhole) {
    // With `filesDone` defaulting to 0, the position is filesDone+1, giving "1/10". The pass rate
    // is passed/(passed+failed), leaving out skips. Throughput counts judged records over elapsed
    // time: 7/3 s = 2.33, shown as "2 q/s". The eta shows "--" until a file is done.
    const RunTotals r{.passed = 7, .failed = 0, .skipped = 2, .total = 10};
    EXPECT_EQ(progressLine(r, "testdata/sqllogictest/select1.test", 3s),
              "\r\033[K\033[2m[1/10]\033[0m select1.test                            "
              "  \033[32m100.0%\033[0m  pass=7      \033[31mfail=0    \033[0m skip=2    "
              "  3s / eta --  \033[36m2 q/s\033[0m");
}

TEST(Report, ProgressPassRateColour) {
    // Names are padded to 40 columns: "a.test" is 6 characters plus 34 spaces.
    const std::string name = "a.test" + std::string(34, ' ');
    struct Case {
        std::int64_t passed, failed;
        std::string rate, counts;
    } cases[] = {
        {10, 0, "\033[32m100.0%\033[0m", "pass=10     \033[31mfail=0    \033[0m skip=0    "},
        {9, 1, "\033[33m90.0%\033[0m", "pass=9      \033[31mfail=1    \033[0m skip=0    "},
        {8, 2, "\033[31m80.0%\033[0m", "pass=8      \033[31mfail=2    \033[0m skip=0    "},
        {999, 1, "\033[33m99.9%\033[0m", "pass=999    \033[31mfail=1    \033[0m skip=0    "},
        {9999, 1, "\033[33m100.0%\033[0m", "pass=9999   \033[31mfail=1    \033[0m skip=0    "},
        {0, 3, "\033[31m0.0%\033[0m", "pass=0      \033[31mfail=3    \033[0m skip=0    "},
        {1, 0, "\033[32m100.0%\033[0m", "pass=1      \033[31mfail=0    \033[0m skip=0    "},
    };
    // Green means no failures. Yellow covers 90% and up with failures, so 9/10 is yellow and 8/10
    // is red. The colour follows the counts, not the rounded text: 9999/10000 shows "100.0%" but
    // is yellow.
    for (const auto& c : cases) {
        const RunTotals r{.passed = c.passed, .failed = c.failed, .total = 1};
        EXPECT_EQ(progressLine(r, "testdata/sqllogictest/a.test", 0s),
                  progress("1/1", name, c.rate, c.counts, "0s / eta --", "-- q/s"))
            << c.passed << " passed, " << c.failed << " failed";
    }
}

TEST(Report, ProgressThroughput) {
    // Below 1000 q/s the rate is a whole number; from 1000 it uses k or M with one decimal. The
    // unit is chosen before rounding, so 999.6 gives "1000 q/s", 999,960 gives "1000.0k" and
    // 1,000,000 gives "1.0M". Halves round to even, so 5/2 s gives "2" and 7/2 s gives "4".
    const std::string name = "a.test" + std::string(34, ' ');
    struct Case {
        std::int64_t passed, failed;
        nanoseconds elapsed;
        std::string counts, elapsedStr, thru;
    } cases[] = {
        {9996, 0, 10s, "pass=9996   \033[31mfail=0    \033[0m skip=0    ", "10s", "1000 q/s"},
        {1000, 0, 1s, "pass=1000   \033[31mfail=0    \033[0m skip=0    ", "1s", "1.0k q/s"},
        {999'960, 0, 1s, "pass=999960 \033[31mfail=0    \033[0m skip=0    ", "1s", "1000.0k q/s"},
        {999'999, 1, 1s, "pass=999999 \033[31mfail=1    \033[0m skip=0    ", "1s", "1.0M q/s"},
        {999, 0, 1s, "pass=999    \033[31mfail=0    \033[0m skip=0    ", "1s", "999 q/s"},
        {5, 0, 2s, "pass=5      \033[31mfail=0    \033[0m skip=0    ", "2s", "2 q/s"},
        {7, 0, 2s, "pass=7      \033[31mfail=0    \033[0m skip=0    ", "2s", "4 q/s"},
        {1, 0, 400ms, "pass=1      \033[31mfail=0    \033[0m skip=0    ", "0s", "2 q/s"},
        {1, 0, 0s, "pass=1      \033[31mfail=0    \033[0m skip=0    ", "0s", "-- q/s"},
        {1, 0, 1ns, "pass=1      \033[31mfail=0    \033[0m skip=0    ", "0s", "1000.0M q/s"},
    };
    // Failed records count toward throughput (999,999+1 in 1 s). The rate uses the raw elapsed
    // time even though the time is shown rounded: 1 record in 400ms shows "0s" but 2.5, rounded to
    // "2 q/s". Zero elapsed shows "--".
    for (const auto& c : cases) {
        const RunTotals r{.passed = c.passed, .failed = c.failed, .total = 1};
        const std::string rate = c.failed == 0 ? "\033[32m100.0%\033[0m" : "\033[33m100.0%\033[0m";
        EXPECT_EQ(progressLine(r, "testdata/sqllogictest/a.test", c.elapsed),
                  progress("1/1", name, rate, c.counts, c.elapsedStr + " / eta --", c.thru))
            << c.thru;
    }
}

// The eta is (total−filesDone)·elapsed/filesDone, rounded to seconds. For {3,10,60s}, 7·60/3 = 140
// s, which prints "2m20s". For {1,1001,1s}, 1000 s prints "16m40s". With all files done, the eta
// is 0 and the position is 11/10, unclamped.
TEST(Report, ProgressTimes) {
    const std::string name = "a.test" + std::string(34, ' ');
    const std::string counts = "pass=1      \033[31mfail=0    \033[0m skip=0    ";
    struct Case {
        std::int64_t filesDone, total;
        nanoseconds elapsed;
        std::string posTotal, times, thru;
    } cases[] = {
        {0, 10, 60s, "1/10", "1m0s / eta --", "0 q/s"},
        {3, 10, 60s, "4/10", "1m0s / eta 2m20s", "0 q/s"},  // 7 / (3 / 60)
        {1, 2, 500ms, "2/2", "1s / eta 1s", "2 q/s"},       // exactly half a second left rounds up
        {1, 3, 400ms, "2/3", "0s / eta 1s", "2 q/s"},       // 0.8 s left
        {10, 10, 5s, "11/10", "5s / eta 0s", "0 q/s"},
        {1, 1001, 1s, "2/1001", "1s / eta 16m40s", "1 q/s"},
        {1, 1, 59'500'000'000ns, "2/1", "1m0s / eta 0s", "0 q/s"},
        {1, 2, 59'490'000'000ns, "2/2", "59s / eta 59s", "0 q/s"},
        {1, 3601, 1s, "2/3601", "1s / eta 1h0m0s", "1 q/s"},
        {1, 2, 0s, "2/2", "0s / eta 0s", "-- q/s"},  // no time passed: nothing seems left
    };
    for (const auto& c : cases) {
        // One passed record over a minute is 1/60 q/s, which shows as "0 q/s".
        const RunTotals r{.passed = 1, .total = c.total, .filesDone = c.filesDone};
        EXPECT_EQ(progressLine(r, "testdata/sqllogictest/a.test", c.elapsed),
                  progress(c.posTotal, name, "\033[32m100.0%\033[0m", counts, c.times, c.thru))
            << c.times;
    }
}

// Width is counted in UTF-8 code points, not bytes, so the three-character CJK name gets 37
// spaces. A name longer than 40 is written whole and pushes the rest of the line right.
TEST(Report, ProgressNameWidth) {
    const std::string counts = "pass=1      \033[31mfail=0    \033[0m skip=0    ";
    const std::string rate = "\033[32m100.0%\033[0m";
    struct Case {
        std::string path, shown;
    } cases[] = {
        // 40 characters: no padding, one column wider than the field.
        {"testdata/sqllogictest/" + std::string(35, 'x') + ".test", std::string(35, 'x') + ".test"},
        // 41 characters: written whole, the rest of the line moves right.
        {"testdata/sqllogictest/" + std::string(36, 'y') + ".test", std::string(36, 'y') + ".test"},
        // 18 characters in 27 bytes: padded by characters, not bytes.
        {"testdata/sqllogictest/\u00fcn\u00efc\u00f8d\u00e9/na\u00efve.test",
         "\u00fcn\u00efc\u00f8d\u00e9/na\u00efve.test" + std::string(22, ' ')},
        // Three characters of three bytes each.
        {"testdata/sqllogictest/\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e" + std::string(37, ' ')},
    };
    for (const auto& c : cases) {
        const RunTotals r{.passed = 1, .total = 1};
        EXPECT_EQ(progressLine(r, c.path, 1s),
                  progress("1/1", c.shown, rate, counts, "1s / eta --", "1 q/s"))
            << c.path;
    }
}

TEST(Report, ProgressCountWidths) {
    // filesDone 2 of 3 gives position "3/3" and eta 1·1000/2 = 500 s ("8m20s"). The rate
    // 1,234,567/1,358,023 is 90.9%, which is yellow. Throughput 1,358,023/1000 s = 1358, shown as
    // "1.4k". Counts wider than their fields are written whole.
    const RunTotals r(
        {.passed = 1234567, .failed = 123456, .skipped = 123456, .total = 3, .filesDone = 2});
    EXPECT_EQ(progressLine(r, "testdata/sqllogictest/a.test", 1000s),
              progress("3/3", "a.test" + std::string(34, ' '), "\033[33m90.9%\033[0m",
                       "pass=1234567 \033[31mfail=123456\033[0m skip=123456", "16m40s / eta 8m20s",
                       "1.4k q/s"));
}

// --- Status line -----------------------------------------------------------------------

TEST(Report, StatusLine) {
    // A status line shows position filesDone ("[3/10]"), not filesDone+1 as the progress line
    // does. The name is padded to 52 characters ("select1.test" plus 40 spaces, "é.test" plus 46).
    // The line ends in a newline so it stays on screen.
    struct Case {
        std::string path;
        std::int64_t newFails;
        std::string want;
    } cases[] = {
        {"testdata/sqllogictest/select1.test", 0,
         "\r\033[K\033[2m[3/10]\033[0m select1.test" + std::string(40, ' ') +
             " \033[32mok\033[0m\n"},
        {"testdata/sqllogictest/select1.test", 3,
         "\r\033[K\033[2m[3/10]\033[0m select1.test" + std::string(40, ' ') +
             " \033[31m3 FAILED\033[0m\n"},
        {"testdata/sqllogictest/" + std::string(53, 'z'), 1,
         "\r\033[K\033[2m[3/10]\033[0m " + std::string(53, 'z') + " \033[31m1 FAILED\033[0m\n"},
        {"testdata/sqllogictest/\u00e9.test", 0,
         "\r\033[K\033[2m[3/10]\033[0m \u00e9.test" + std::string(46, ' ') +
             " \033[32mok\033[0m\n"},
    };
    for (const auto& c : cases) {
        // The run counts 9 failures so far; the line shows only the script's own.
        const RunTotals r{.passed = 4, .failed = 9, .total = 10, .filesDone = 3};
        // The verdict comes from `newFails` alone: green "ok" at 0, otherwise red "N FAILED".
        EXPECT_EQ(statusLine(r, c.path, c.newFails), c.want) << c.path;
    }
}

// --- Summary ---------------------------------------------------------------------------

const std::string kHead = "\r\033[K\033[1m--- Summary ---\033[0m\n";

TEST(Report, Summary) {
    // Time is rounded to milliseconds before printing, and throughput is computed from that
    // rounded time. So 999 records in 999.5 ms give 1 s and "999 q/s", not 999.5. In the summary,
    // k and M take two decimals ("1.50k", "2.50M"). The thru field is empty when nothing was
    // judged or the rounded time is zero, even if records were skipped.
    struct Case {
        std::string what;
        Counts counts;
        nanoseconds elapsed;
        std::string want;
    } cases[] = {
        {"no script read",
         {},
         3ms,
         kHead + "passed:  \033[32m0/0 (0.0%)\033[0m\nfailed:  \033[2m0\033[0m\nskipped: 0\n"
                 "time:    3ms\nthru:    \033[36m\033[0m\n"},
        {"7 passed, 3 failed, 5 skipped",
         {.passed = 7, .failed = 3, .skipped = 5},
         2s,
         kHead + "passed:  \033[32m7/10 (70.0%)\033[0m\nfailed:  \033[31m3\033[0m\nskipped: 5\n"
                 "time:    2s\nthru:    \033[36m5 q/s\033[0m\n"
                 "log:     \033[36msqllogictest-failures.log\033[0m\n"},
        {"1,500 in a second",
         {.passed = 1500},
         1s,
         kHead + "passed:  \033[32m1500/1500 (100.0%)\033[0m\nfailed:  \033[2m0\033[0m\n"
                 "skipped: 0\ntime:    1s\nthru:    \033[36m1.50k q/s\033[0m\n"},
        {"2.5 million in a second",
         {.passed = 2'500'000},
         1s,
         kHead + "passed:  \033[32m2500000/2500000 (100.0%)\033[0m\nfailed:  \033[2m0\033[0m\n"
                 "skipped: 0\ntime:    1s\nthru:    \033[36m2.50M q/s\033[0m\n"},
        {"999 in a second",
         {.passed = 999},
         1s,
         kHead + "passed:  \033[32m999/999 (100.0%)\033[0m\nfailed:  \033[2m0\033[0m\n"
                 "skipped: 0\ntime:    1s\nthru:    \033[36m999 q/s\033[0m\n"},
        {"under half a millisecond",
         {.passed = 4, .skipped = 2},
         499'999ns,
         kHead + "passed:  \033[32m4/4 (100.0%)\033[0m\nfailed:  \033[2m0\033[0m\nskipped: 2\n"
                 "time:    0s\nthru:    \033[36m\033[0m\n"},
        {"half a millisecond",
         {.passed = 4},
         500'000ns,
         kHead + "passed:  \033[32m4/4 (100.0%)\033[0m\nfailed:  \033[2m0\033[0m\nskipped: 0\n"
                 "time:    1ms\nthru:    \033[36m4.00k q/s\033[0m\n"},
        {"throughput from the rounded time",
         {.passed = 999},
         999'500'000ns,
         kHead + "passed:  \033[32m999/999 (100.0%)\033[0m\nfailed:  \033[2m0\033[0m\n"
                 "skipped: 0\ntime:    1s\nthru:    \033[36m999 q/s\033[0m\n"},
        {"only skipped records",
         {.skipped = 12},
         1234'500'000ns,
         kHead + "passed:  \033[32m0/0 (0.0%)\033[0m\nfailed:  \033[2m0\033[0m\nskipped: 12\n"
                 "time:    1.235s\nthru:    \033[36m\033[0m\n"},
        {"all failed, long run",
         {.failed = 3},
         1h + 2min + 3'004'000'000ns,
         kHead + "passed:  \033[32m0/3 (0.0%)\033[0m\nfailed:  \033[31m3\033[0m\nskipped: 0\n"
                 "time:    1h2m3.004s\nthru:    \033[36m0 q/s\033[0m\n"
                 "log:     \033[36msqllogictest-failures.log\033[0m\n"},
        {"1 failure in 10,000",
         {.passed = 9999, .failed = 1},
         2s,
         kHead + "passed:  \033[32m9999/10000 (100.0%)\033[0m\nfailed:  \033[31m1\033[0m\n"
                 "skipped: 0\ntime:    2s\nthru:    \033[36m5.00k q/s\033[0m\n"
                 "log:     \033[36msqllogictest-failures.log\033[0m\n"},
    };
    // A zero failed count is dimmed and a non-zero one is red. The passed figure is green in every
    // case here, even 0/3. A log line appears only when something failed.
    for (const auto& c : cases) {
        EXPECT_EQ(summaryText(c.counts, c.elapsed, "sqllogictest-failures.log"), c.want) << c.what;
    }
}

TEST(Report, SummaryLogLine) {
    // Each case gets passed = 2 − failed, so the figures are 1/2 or 2/2 over 1 s.
    const std::string body =
        "passed:  \033[32m1/2 (50.0%)\033[0m\nfailed:  \033[31m1\033[0m\nskipped: 0\n"
        "time:    1s\nthru:    \033[36m2 q/s\033[0m\n";
    const std::string bodyNoFail =
        "passed:  \033[32m2/2 (100.0%)\033[0m\nfailed:  \033[2m0\033[0m\nskipped: 0\n"
        "time:    1s\nthru:    \033[36m2 q/s\033[0m\n";
    struct Case {
        std::int64_t failed;
        std::string logPath, want;
    } cases[] = {
        {1, "sqllogictest-failures.log",
         kHead + body + "log:     \033[36msqllogictest-failures.log\033[0m\n"},
        {1, "./logs/../out.log", kHead + body + "log:     \033[36m./logs/../out.log\033[0m\n"},
        {1, "/tmp/f.log", kHead + body + "log:     \033[36m/tmp/f.log\033[0m\n"},
        {1, "", kHead + body},
        {0, "sqllogictest-failures.log", kHead + bodyNoFail},
        {0, "", kHead + bodyNoFail},
    };
    // The log line needs both a failure and a non-empty path. The path is printed as given, not
    // cleaned ("./logs/../out.log").
    for (const auto& c : cases) {
        const RunTotals r{.passed = 2 - c.failed, .failed = c.failed};
        EXPECT_EQ(summaryText(r, 1s, c.logPath), c.want) << c.failed << " '" << c.logPath << "'";
    }
}

// How the run ended, after everything else the summary says; nothing when there is nothing
// to say.
TEST(Report, SummaryEndLines) {
    // Scripts not run = total − started − unreadable. For example, total 4, started 1, unreadable
    // 1 gives 2. "script" is singular only for exactly 1, so 0 is plural. A signal of 0 means no
    // interruption line.
    const std::string body =
        "passed:  \033[32m1/1 (100.0%)\033[0m\nfailed:  \033[2m0\033[0m\nskipped: 0\n"
        "time:    1s\nthru:    \033[36m1 q/s\033[0m\n";
    struct Case {
        RunTotals totals;
        int signal;
        std::string end;
    } cases[] = {
        {{.passed = 1, .total = 5, .filesDone = 1, .started = 1}, 0, ""},
        // Five scripts: one done, one cut short, three never started.
        {{.passed = 1, .total = 5, .filesDone = 1, .started = 2},
         SIGINT,
         "interrupted: SIGINT, 3 scripts not run\n"},
        {{.passed = 1, .total = 2, .filesDone = 1, .started = 1},
         SIGTERM,
         "interrupted: SIGTERM, 1 script not run\n"},
        {{.passed = 1, .total = 1, .filesDone = 1, .started = 1},
         SIGHUP,
         "interrupted: SIGHUP, 0 scripts not run\n"},
        {{.passed = 1, .total = 3, .filesDone = 1, .started = 1, .unreadable = 2},
         0,
         "unreadable: 2 scripts (see above)\n"},
        // An unreadable script was tried: it is not among those not run.
        {{.passed = 1, .total = 4, .filesDone = 1, .started = 1, .unreadable = 1},
         SIGINT,
         "interrupted: SIGINT, 2 scripts not run\nunreadable: 1 script (see above)\n"},
    };
    for (const auto& c : cases) {
        // `{}` passes the default look, so the fifth argument can give the signal.
        EXPECT_EQ(summaryText(c.totals, 1s, "f.log", {}, c.signal), kHead + body + c.end) << c.end;
    }
}

TEST(Report, FailureListAtTheEnd) {
    // An empty list gives no text, not even its heading.
    FailureList none;
    EXPECT_EQ(none.text("f.log"), "");
    FailureList list;
    const std::string files[] = {"t/a.test", "/abs/b.test"};
    // Thirteen failures alternate between two files, so the cut after the first ten can be
    // checked.
    for (int i = 0; i < 13; ++i) {
        Record rec;
        rec.file = files[i % 2];
        rec.line = 10 + i;
        // Only the first line of a multi-line message is listed, so the first failure shows just
        // "result mismatch".
        list.add(rec, i == 0 ? "result mismatch\n    want: [1]\n    got:  [2]" : "expected ok");
    }
    std::string want = "failures:\n  t/a.test:10: result mismatch\n";
    for (int i = 1; i < 10; ++i)
        want += "  " + files[i % 2] + ":" + std::to_string(10 + i) + ": expected ok\n";
    // Files appear as recorded, not as display names. The count beyond ten points to the given log
    // path.
    EXPECT_EQ(list.text("logs/f.log"), want + "  \u2026 and 3 more in logs/f.log\n");
}

// --- The terminal as a sink of the run's events -----------------------------------------

// A record and verdict to hand to the reporter.
Record recordAt(std::string_view file, std::int64_t line) {
    Record r;
    r.file = file;
    r.line = line;
    // The SQL is set only so the record is complete; no expected line shows it.
    r.sql = "SELECT 1";
    return r;
}

TEST(Report, TerminalWritesEachEventAtOnce) {
    Packets out, err;
    ASSERT_TRUE(out.ok() && err.ok());
    TerminalSink terminal(out.writeFd(), err.writeFd(), "f.log");
    // Elapsed time is measured from `runStarted`, so the clock can start at any point: the first
    // progress line shows "1m0s" after 60 s.
    Clock::time_point now = Clock::time_point() + 1h;
    // The lambda reads `now` by reference, so each later `now +=` moves the reporter's clock.
    Reporter reporter({&terminal}, false, [&] { return now; });
    const std::vector<std::string> runList = {"testdata/sqllogictest/index/a.test", "b.test",
                                              "c.test"};
    // The run list sets the total to 3.
    reporter.runStarted(runList);

    const ScriptRef a{runList[0], 0, nullptr};
    // Starting a script and counting a skip write nothing; only judged records, script ends and
    // the run's end write.
    reporter.scriptStarted(a);
    const Record rec = recordAt(runList[0], 3);
    reporter.skipped(1);
    now += 60s;
    // The first progress line: one pass in 60 s gives 1/60, shown as "0 q/s". The eta is "--"
    // because no file is done.
    reporter.recordJudged(a, rec, Verdict::pass(), 5ms);
    // After one pass and one failure the rate is 50%, which is red.
    reporter.recordJudged(a, rec, Verdict::fail(FailureKind::ExpectedError, "x"), 5ms);
    // The finished script raises filesDone to 1, so its status shows "[1/3]" and its own single
    // failure.
    reporter.scriptEnded({a, ScriptEnd::Finished, {.passed = 1, .failed = 1, .skipped = 1}});

    const Error unreadable("open b.test: no such file or directory");
    // An unreadable script writes its error to the error descriptor, not the output one. It counts
    // toward `unreadable`, not `filesDone`.
    reporter.scriptEnded(
        {ScriptRef{runList[1], 1, nullptr}, ScriptEnd::Unreadable, {}, &unreadable});
    // A script cut short by a failure elsewhere shows nothing.
    reporter.scriptEnded({ScriptRef{runList[2], 2, nullptr}, ScriptEnd::CutShort, {}});
    // The total elapsed time is 62.0004 s, which rounds to "1m2s". Throughput is 2/62, shown as "0
    // q/s".
    now += 2'000'400'000ns;
    EXPECT_TRUE(reporter.runEnded());

    const auto writes = out.drain();
    // Four writes arrive: two progress lines, one status line, and the whole summary as a single
    // write.
    ASSERT_EQ(writes.size(), 4u);
    // The display name is relative to the default folder, padded to 40 columns on the progress
    // line and 52 on the status line.
    const std::string name = "index/a.test" + std::string(28, ' ');
    EXPECT_EQ(writes[0], progress("1/3", name, "\033[32m100.0%\033[0m",
                                  "pass=1      \033[31mfail=0    \033[0m skip=1    ",
                                  "1m0s / eta --", "0 q/s"));
    EXPECT_EQ(writes[1], progress("1/3", name, "\033[31m50.0%\033[0m",
                                  "pass=1      \033[31mfail=1    \033[0m skip=1    ",
                                  "1m0s / eta --", "0 q/s"));
    EXPECT_EQ(writes[2], "\r\033[K\033[2m[1/3]\033[0m index/a.test" + std::string(40, ' ') +
                             " \033[31m1 FAILED\033[0m\n");
    // The summary ends with the unreadable count and then the failure list, which shows the
    // record's full path.
    EXPECT_EQ(writes[3], kHead +
                             "passed:  \033[32m1/2 (50.0%)\033[0m\nfailed:  \033[31m1\033[0m\n"
                             "skipped: 1\ntime:    1m2s\nthru:    \033[36m0 q/s\033[0m\n"
                             "log:     \033[36mf.log\033[0m\n"
                             "unreadable: 1 script (see above)\n"
                             "failures:\n  testdata/sqllogictest/index/a.test:3: x\n");
    const auto errors = err.drain();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "error in b.test: open b.test: no such file or directory\n");

    // The totals agree with the output: the cut-short script is neither done nor unreadable.
    const RunTotals t = reporter.totals();
    EXPECT_EQ(t.filesDone, 1);
    EXPECT_EQ(t.unreadable, 1);
    EXPECT_EQ(t.total, 3);
}

// --- Without colour, without the live line ----------------------------------------------

TEST(Report, LooksWithoutColourOrLiveLine) {
    // filesDone 3 gives progress "[4/10]" and eta 7·2/3 = 4.67 s ("5s"). Throughput is (7+3)/2 s,
    // which is 5. The status passes 2 new failures while the run holds 3.
    const RunTotals r{.passed = 7, .failed = 3, .skipped = 5, .total = 10, .filesDone = 3};
    const std::string path = "testdata/sqllogictest/select1.test";
    const std::string name = "select1.test" + std::string(28, ' ');
    const std::string status = "[3/10] select1.test" + std::string(40, ' ') + " 2 FAILED\n";
    const std::string summary =
        "--- Summary ---\npassed:  7/10 (70.0%)\nfailed:  3\nskipped: 5\ntime:    2s\n"
        "thru:    5 q/s\nlog:     f.log\n";
    struct Case {
        TerminalLook look;
        std::string progress, status, summary;
    } cases[] = {
        // Without colour the live line still starts by going back and erasing.
        {{.color = false, .progress = true},
         "\r\033[K[4/10] " + name +
             "  70.0%  pass=7      fail=3     skip=5      2s / eta 5s  5 q/s",
         "\r\033[K" + status,
         "\r\033[K" + summary},
        // Without the live line nothing is erased.
        {{.color = true, .progress = false},
         "",
         "\033[2m[3/10]\033[0m select1.test" + std::string(40, ' ') + " \033[31m2 FAILED\033[0m\n",
         "\033[1m--- Summary ---\033[0m\npassed:  \033[32m7/10 (70.0%)\033[0m\nfailed:  "
         "\033[31m3\033[0m\nskipped: 5\ntime:    2s\nthru:    \033[36m5 q/s\033[0m\n"
         "log:     \033[36mf.log\033[0m\n"},
        {{.color = false, .progress = false}, "", status, summary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("color ") + (c.look.color ? "on" : "off") + ", progress " +
                     (c.look.progress ? "on" : "off"));
        // The progress line is checked only where the look has it on.
        if (c.look.progress) {
            EXPECT_EQ(progressLine(r, path, 2s, c.look), c.progress);
        }
        // Without the live line, neither the status nor the summary starts with `\r\033[K`, since
        // there is nothing to erase.
        EXPECT_EQ(statusLine(r, path, 2, c.look), c.status);
        EXPECT_EQ(summaryText(r, 2s, "f.log", c.look), c.summary);
    }
}

// The sink draws no live line without progress, and a narrow terminal gets its lines cut.
TEST(Report, TerminalSinkLooks) {
    // `writes` counts the sink's output writes; `first` is a prefix of the first one.
    struct Case {
        TerminalLook look;
        LineWidth width;
        std::size_t writes;
        std::string first;
    } cases[] = {
        {{.progress = false, .nameRoot = "/t"}, {}, 2, "\033[2m[1/1]\033[0m a.test"},
        {{.nameRoot = "/t"},
         [] { return std::size_t{20}; },
         3,
         "\r\033[K\033[2m[1/1]\033[0m \u2026  "},
    };
    for (const auto& c : cases) {
        Packets out, err;
        ASSERT_TRUE(out.ok() && err.ok());
        // An empty log path keeps the summary's log line out.
        TerminalSink terminal(out.writeFd(), err.writeFd(), "", c.look, c.width);
        // No clock lambda is given, so real time passes and only prefixes and counts are compared.
        Reporter reporter({&terminal}, false);
        const std::vector<std::string> runList = {"/t/a.test"};
        reporter.runStarted(runList);
        const ScriptRef a{runList[0], 0, nullptr};
        reporter.scriptStarted(a);
        // With progress off there are only two writes (status and summary), and the name is shown
        // relative to `nameRoot`. With a 20-column width the progress line also appears, and its
        // name shrinks to an ellipsis.
        reporter.recordJudged(a, recordAt(runList[0], 1), Verdict::pass(), 1ms);
        reporter.scriptEnded({a, ScriptEnd::Finished, {.passed = 1}});
        reporter.runEnded();
        const auto writes = out.drain();
        ASSERT_EQ(writes.size(), c.writes);
        EXPECT_TRUE(writes[0].starts_with(c.first)) << writes[0];
    }
}

}  // namespace
}  // namespace slt
