// The JUnit report: XML text for any bytes, every state of a script, and the file written
// through a temporary one.

#include "report/junit.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "report/reporter.h"
#include "report/xml.h"
#include "support/support.h"

namespace slt {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::TempDir;

// This is U+FFFD in UTF-8. The XML writer puts one in place of each character not allowed in XML
// 1.0 and each invalid UTF-8 byte.
const std::string kFffd = "\uFFFD";

// Text keeps quotes, tab and line feed but writes CR as &#13;. Attributes also escape the double
// quote and write tab and line feed as character references, so the values survive attribute
// normalisation. Each of NUL, the C0 controls other than tab, LF and CR, U+FFFE and U+FFFF becomes
// one U+FFFD, and ">" is always escaped, which covers "]]>".
TEST(JUnit, XmlText) {
    struct Case {
        std::string in, text, attribute;
    } cases[] = {
        {"plain", "plain", "plain"},
        {"a<b & c>d", "a&lt;b &amp; c&gt;d", "a&lt;b &amp; c&gt;d"},
        {"\"q\" 'a'", "\"q\" 'a'", "&quot;q&quot; 'a'"},
        {"t\tl\nc\r.", "t\tl\nc&#13;.", "t&#9;l&#10;c&#13;."},
        {std::string("n\0x", 3), "n" + kFffd + "x", "n" + kFffd + "x"},
        {"\x01\x08\x0b\x0c\x1b\x1f", kFffd + kFffd + kFffd + kFffd + kFffd + kFffd,
         kFffd + kFffd + kFffd + kFffd + kFffd + kFffd},
        {"\x7f\u0085", "\x7f\u0085", "\x7f\u0085"},  // allowed in XML 1.0
        {"\uFFFE\uFFFF\uFFFD", kFffd + kFffd + kFffd, kFffd + kFffd + kFffd},
        {"\u00e9\u65e5\U0001F600", "\u00e9\u65e5\U0001F600", "\u00e9\u65e5\U0001F600"},
        // Invalid UTF-8: a stray continuation byte, a cut sequence, an overlong form, a
        // surrogate, a code point beyond U+10FFFF; each bad byte gives one replacement.
        {"a\x80z", "a" + kFffd + "z", "a" + kFffd + "z"},
        {"\xe6\x97", kFffd + kFffd, kFffd + kFffd},
        {"\xc0\xaf", kFffd + kFffd, kFffd + kFffd},
        {"\xed\xa0\x80", kFffd + kFffd + kFffd, kFffd + kFffd + kFffd},
        {"\xf4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd, kFffd + kFffd + kFffd + kFffd},
        {"]]>", "]]&gt;", "]]&gt;"},
    };
    for (const auto& c : cases) {
        std::string text, attribute;
        xml::appendText(text, c.in);
        xml::appendAttribute(attribute, c.in);
        EXPECT_EQ(text, c.text) << c.in;
        EXPECT_EQ(attribute, c.attribute) << c.in;
    }
}

// The result is a TestCase already in the Ended state with its end kind, counts and elapsed time;
// the time defaults to zero.
TestCase ended(std::string name, ScriptEnd how, std::int64_t judged, std::int64_t failed,
               std::chrono::nanoseconds time = 0ns) {
    TestCase c;
    c.name = std::move(name);
    c.state = TestCase::State::Ended;
    c.end = how;
    c.judged = judged;
    c.failed = failed;
    c.time = time;
    return c;
}

// The counts work out as follows. tests=8 covers every entry, including the waiting and running
// ones. failures=2 are fail and cutfail, and errors=1 is the unreadable script. skipped=4 are the
// finished script with nothing judged (bare <skipped/>), the cut-short and running ones ("not
// finished"), and the never-started one ("not run"). The failure message is failed "of" judged,
// and times show three decimals.
TEST(JUnit, EveryStateOfAScript) {
    std::vector<TestCase> cases;
    cases.push_back(ended("t/pass.test", ScriptEnd::Finished, 3, 0, 1'234'500'000ns));
    cases.push_back(ended("t/fail.test", ScriptEnd::Finished, 4, 2, 20ms));
    cases.back().failures = "FAIL t/fail.test:3: x <y>\n     SQL: SELECT 1\n";
    cases.push_back(ended("t/bad.test", ScriptEnd::Unreadable, 0, 0));
    cases.back().error = "open t/bad.test: permission denied";
    cases.push_back(ended("t/none.test", ScriptEnd::Finished, 0, 0));
    cases.push_back(ended("t/cut.test", ScriptEnd::CutShort, 5, 0));
    cases.push_back(ended("t/cutfail.test", ScriptEnd::Finished, 1, 1));
    cases.back().failures = "F\n";
    TestCase waiting;
    waiting.name = "t/later.test";
    cases.push_back(waiting);
    TestCase running = ended("t/running.test", ScriptEnd::Finished, 2, 0);
    running.state = TestCase::State::Running;
    cases.push_back(running);

    // The same counts appear on both <testsuites> and <testsuite>.
    const std::string counts =
        " tests=\"8\" failures=\"2\" errors=\"1\" skipped=\"4\" time=\"61.500\"";
    const std::string head = "    <testcase classname=\"sqllogictest\" name=\"";
    EXPECT_EQ(
        junitReport(cases, 61'500'000'000ns),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<testsuites" +
            counts +
            ">\n"
            "  <testsuite name=\"sqllogictest\"" +
            counts + ">\n" + head + "t/pass.test\" time=\"1.234\"/>\n" + head +
            "t/fail.test\" time=\"0.020\">\n"
            "      <failure message=\"2 of 4 records failed\">FAIL t/fail.test:3: x &lt;y&gt;\n"
            "     SQL: SELECT 1\n</failure>\n"
            "    </testcase>\n" +
            head +
            "t/bad.test\" time=\"0.000\">\n"
            "      <error message=\"open t/bad.test: permission denied\"/>\n"
            "    </testcase>\n" +
            head + "t/none.test\" time=\"0.000\">\n      <skipped/>\n    </testcase>\n" + head +
            "t/cut.test\" time=\"0.000\">\n"
            "      <skipped message=\"not finished\"/>\n    </testcase>\n" +
            head +
            "t/cutfail.test\" time=\"0.000\">\n"
            "      <failure message=\"1 of 1 records failed\">F\n</failure>\n"
            "    </testcase>\n" +
            head +
            "t/later.test\" time=\"0.000\">\n"
            "      <skipped message=\"not run\"/>\n    </testcase>\n" +
            head +
            "t/running.test\" time=\"0.000\">\n"
            "      <skipped message=\"not finished\"/>\n    </testcase>\n"
            "  </testsuite>\n</testsuites>\n");
}

Record recordAt(std::string_view file, std::int64_t line, std::string_view sql) {
    Record r;
    r.file = file;
    r.line = line;
    r.sql = sql;
    return r;
}

// Events of scripts that finish out of order, as with several workers: the report keeps the
// run list's order, counts each script's own records and times each from its own start.
TEST(JUnit, SinkKeepsRunListOrder) {
    TempDir dir;
    const std::string target = dir.path() + "/junit.xml";
    // The staged file is created beside the target in the same directory. The temporary file
    // exists at once and is gone after runEnded, because commit renames it onto the target.
    auto file = StagedFile::create(target);
    ASSERT_TRUE(file) << file.error().text();
    const std::string temp = file->tempPath();
    EXPECT_EQ(std::filesystem::path(temp).parent_path(), std::filesystem::path(dir.path()));
    EXPECT_TRUE(std::filesystem::exists(temp));

    // The second argument is the descriptor that write failures are reported to, here standard
    // error. The failed-write test below passes a pipe's write end instead.
    JUnitSink junit(*file, 2);
    // The injected clock makes times exact. The run starts at +0, b at +1s and a at +2s. a ends at
    // +2.25s (0.250), b at +2.75s (1.750), and the run total is 2.750. c never starts, so it shows
    // 0.000.
    Clock::time_point now = Clock::time_point() + 1h;
    Reporter reporter({&junit}, false, [&] { return now; });
    const std::vector<std::string> runList = {"a.test", "b.test", "c.test"};
    reporter.runStarted(runList);
    const ScriptRef a{runList[0], 0, nullptr}, b{runList[1], 1, nullptr};
    now += 1s;
    reporter.scriptStarted(b);
    now += 1s;
    reporter.scriptStarted(a);
    // In the failure text, the SQL's line feed becomes a space and the two following spaces
    // remain, giving "SELECT   1".
    const Record ra = recordAt("a.test", 7, "SELECT\n  1");
    reporter.recordJudged(
        a, ra, Verdict::fail(FailureKind::ExpectedOk, "expected ok, got error: no"), 1ms);
    reporter.recordJudged(b, recordAt("b.test", 1, "SELECT 2"), Verdict::pass(), 1ms);
    reporter.recordJudged(a, recordAt("a.test", 9, "SELECT 3"), Verdict::pass(), 1ms);
    now += 250ms;
    // a's own counts, one passed and one failed, give "1 of 2 records failed" even though b's
    // record was judged in between.
    reporter.scriptEnded({a, ScriptEnd::Finished, {.passed = 1, .failed = 1}});
    now += 500ms;
    reporter.scriptEnded({b, ScriptEnd::Finished, {.passed = 1}});
    // An unreadable script is reported as <error> carrying this text, not as a failure.
    const Error unreadable("line scanner: token too long");
    reporter.scriptEnded(
        {ScriptRef{runList[2], 2, nullptr}, ScriptEnd::Unreadable, {}, &unreadable});
    ASSERT_TRUE(reporter.runEnded());

    EXPECT_FALSE(std::filesystem::exists(temp));
    const std::string head = "    <testcase classname=\"sqllogictest\" name=\"";
    const std::string counts =
        " tests=\"3\" failures=\"1\" errors=\"1\" skipped=\"0\" time=\"2.750\"";
    EXPECT_EQ(readFile(target),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + counts +
                  ">\n  <testsuite name=\"sqllogictest\"" + counts + ">\n" + head +
                  "a.test\" time=\"0.250\">\n"
                  "      <failure message=\"1 of 2 records failed\">FAIL a.test:7: expected ok, "
                  "got error: no\n     SQL: SELECT   1\n</failure>\n    </testcase>\n" +
                  head + "b.test\" time=\"1.750\"/>\n" + head +
                  "c.test\" time=\"0.000\">\n"
                  "      <error message=\"line scanner: token too long\"/>\n    </testcase>\n"
                  "  </testsuite>\n</testsuites>\n");
}

TEST(JUnit, StagedFileNeverLeftBehind) {
    TempDir dir;
    // The directory's entry names are sorted so they can be compared as a whole.
    const auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Not committed: removed with the object.
    {
        auto file = StagedFile::create(dir.path() + "/r.xml");
        ASSERT_TRUE(file);
        // Moving the file leaves a single temporary file, and destroying both objects without a
        // commit removes it.
        auto moved = std::move(*file);
        EXPECT_EQ(entries().size(), 1u);
    }
    EXPECT_TRUE(entries().empty());

    // Two at once beside the same target do not meet.
    {
        auto one = StagedFile::create(dir.path() + "/r.xml");
        auto two = StagedFile::create(dir.path() + "/r.xml");
        ASSERT_TRUE(one && two);
        // Two stagings for the same target get distinct temporary names, so neither overwrites the
        // other.
        EXPECT_NE(one->tempPath(), two->tempPath());
    }
    EXPECT_TRUE(entries().empty());

    // A target that cannot be replaced: the error names it, the temporary file goes.
    ASSERT_EQ(::mkdir((dir.path() + "/d.xml").c_str(), 0755), 0);
    {
        auto file = StagedFile::create(dir.path() + "/d.xml");
        ASSERT_TRUE(file);
        file->write("<x/>");
        const auto written = file->commit();
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().text(), "rename " + dir.path() + "/d.xml: is a directory");
        EXPECT_EQ(entries(), std::vector<std::string>{"d.xml"});
    }

    // A folder that does not exist: nothing is created.
    const auto missing = StagedFile::create(dir.path() + "/no/r.xml");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("open " + dir.path() + "/no/r.xml.tmp."))
        << missing.error().text();
    EXPECT_TRUE(missing.error().text().ends_with(": no such file or directory"));

    // Committed: the target holds the content, nothing else is left.
    {
        auto file = StagedFile::create(dir.path() + "/r.xml");
        ASSERT_TRUE(file);
        file->write("<x/>");
        file->write("\n");
        // The writes are concatenated, and commit replaces the target with them.
        ASSERT_TRUE(file->commit());
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"d.xml", "r.xml"}));
    EXPECT_EQ(readFile(dir.path() + "/r.xml"), "<x/>\n");
}

// A failed commit makes runEnded return false and writes one line to the sink's descriptor, which
// a pipe captures here.
TEST(JUnit, SinkReportsAFailedWrite) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir.path() + "/d.xml").c_str(), 0755), 0);
    auto file = StagedFile::create(dir.path() + "/d.xml");
    ASSERT_TRUE(file);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    JUnitSink junit(*file, fds[1]);
    Reporter reporter({&junit}, false);
    reporter.runStarted({});
    EXPECT_FALSE(reporter.runEnded());
    ::close(fds[1]);
    char buf[512];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
              "cannot write JUnit report: rename " + dir.path() + "/d.xml: is a directory\n");
}

}  // namespace
}  // namespace slt
