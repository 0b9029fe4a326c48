/*
 * Tests that rewriting a script changes only the result lines of the chosen records. Line ends,
 * comments, condition lines and separators stay as they were, and a hash line is written when
 * values would not read back or a hash threshold applies. editsFor parses the text and builds one
 * ResultEdit for each record whose header line is in the map, and applyEdits writes them into the
 * original text. rewrittenError builds an error record's edit by hand. The RewriteFile tests check
 * replaceFile on disk: permission bits kept, links followed and left in place, nothing left beside
 * the script, and refusal when the file changed after loadScript read it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "check/judge.h"
#include "common/hash_line.h"
#include "report/rewrite.h"
#include "script/load.h"
#include "support/parse.h"
#include "support/support.h"

namespace slt {
namespace {

using Values = std::vector<std::string>;

// The edits that give the records whose header stands on the given lines those values.
std::vector<ResultEdit> editsFor(const std::string& text, const std::map<int, Values>& values) {
    std::vector<ResultEdit> edits;
    auto sc = parseText("x.test", text);
    EXPECT_TRUE(sc.has_value());
    // When parsing fails the loop runs over an empty list, so the EXPECT_EQ below reports every
    // wanted record as missing instead of reading an empty result.
    for (const Record& r : sc ? sc->records() : std::vector<Record>{}) {
        const auto it = values.find(static_cast<int>(r.line));
        if (it == values.end()) continue;
        // A record counts as hashed only when its expected block is exactly one line that parses
        // as a hash line; its edit then writes a new hash line whatever the values are.
        const bool hash = r.expected.size() == 1 && parseHashLine(r.expected[0]).has_value();
        // In ResultEdit's field order: the record's block, its current result span, whether a ----
        // line exists, the hash flag, the new values and the hash threshold in force before the
        // record.
        edits.push_back({r.block, r.results, r.hasSeparator, hash, it->second, r.hashThreshold});
    }
    // Fails when a wanted line holds no record header, so a mistyped line number in a case cannot
    // pass unnoticed.
    EXPECT_EQ(edits.size(), values.size()) << text;
    return edits;
}

// Applies the edits for all wanted records at once to the original text.
std::string rewritten(const std::string& text, const std::map<int, Values>& values) {
    return applyEdits(text, editsFor(text, values));
}

// The cases compare against this text, so they check where a hash line is placed and not how its
// digest is computed.
std::string hashed(const Values& v) {
    return hashLineText(v);
}

// Each case gives a script, new values keyed by header line, and the exact text wanted. In the
// first case "# old" lies between the values 5 and 6 and is replaced with them, while "# after"
// follows the last value and is kept.
TEST(Rewrite, ResultLinesChangeAndNothingElse) {
    struct Case {
        const char* what;
        std::string script;
        std::map<int, Values> values;
        std::string want;
    } cases[] = {
        {"values replaced; a comment among them goes, one after them stays",
         "query I\nSELECT 1\n----\n5\n# old\n6\n# after\n\nstatement ok\nX\n",
         {{1, {"1", "2"}}},
         "query I\nSELECT 1\n----\n1\n2\n# after\n\nstatement ok\nX\n"},
        {"no separator: one is added, before a comment that follows the block",
         "query I\nSELECT 1\n# note\n\nquery I\nSELECT 2\n",
         {{1, {"1"}}, {5, {"2"}}},
         "query I\nSELECT 1\n----\n1\n# note\n\nquery I\nSELECT 2\n----\n2\n"},
        {"condition lines and blank lines around the record stay",
         "onlyif ordwyn\nquery T rowsort\nSELECT 1\n----\nx\n\n\n\nhalt\n",
         {{2, {"a", "b"}}},
         "onlyif ordwyn\nquery T rowsort\nSELECT 1\n----\na\nb\n\n\n\nhalt\n"},
        {"a separator without values gets them",
         "query I\nSELECT 1\n----\n\nstatement ok\nX\n",
         {{1, {"7"}}},
         "query I\nSELECT 1\n----\n7\n\nstatement ok\nX\n"},
        {"CRLF lines stay CRLF",
         "query T\r\nSELECT 1\r\n----\r\nx\r\n\r\nquery T\r\nSELECT 2\r\n",
         {{1, {"a", "b"}}, {6, {"c"}}},
         "query T\r\nSELECT 1\r\n----\r\na\r\nb\r\n\r\nquery T\r\nSELECT 2\r\n----\r\nc\r\n"},
        {"no final line feed after the values",
         "query I\nSELECT 1\n----\n5",
         {{1, {"1", "2"}}},
         "query I\nSELECT 1\n----\n1\n2"},
        {"no final line feed after the separator",
         "query I\nSELECT 1\n----",
         {{1, {"1"}}},
         "query I\nSELECT 1\n----\n1"},
        {"no final line feed after the SQL",
         "query I\nSELECT 1",
         {{1, {"1"}}},
         "query I\nSELECT 1\n----\n1"},
        {"no final line feed, CRLF",
         "query I\r\nSELECT 1",
         {{1, {"1"}}},
         "query I\r\nSELECT 1\r\n----\r\n1"},
        {"no values now, no final line feed",
         "query I\nSELECT 1\n----\n5\n6",
         {{1, {}}},
         "query I\nSELECT 1\n----"},
        {"CRLF, the last line ends in a carriage return without a line feed",
         "query I\r\nSELECT 1\r\n----\r\n5\r",
         {{1, {"1", "2"}}},
         "query I\r\nSELECT 1\r\n----\r\n1\r\n2\r"},
        {"CRLF, the SQL line ends in a carriage return without a line feed",
         "query I\r\nSELECT 1\r",
         {{1, {"1"}}},
         "query I\r\nSELECT 1\r\n----\r\n1\r"},
        {"CRLF, no values now, a carriage return ends the text",
         "query I\r\nSELECT 1\r\n----\r\n5\r",
         {{1, {}}},
         "query I\r\nSELECT 1\r\n----\r"},
        {"no values now, CRLF, no final line feed",
         "query I\r\nSELECT 1\r\n----\r\n5",
         {{1, {}}},
         "query I\r\nSELECT 1\r\n----"},
        {"no values now",
         "query I\nSELECT 1\n----\n5\n\n",
         {{1, {}}},
         "query I\nSELECT 1\n----\n\n"},
        {"a hash line gets a new hash line",
         "query I\nSELECT 1\n----\n9 values hashing to x\n",
         {{1, {"1", "2"}}},
         "query I\nSELECT 1\n----\n" + hashed({"1", "2"}) + "\n"},
        {"also for a single value",
         "query I\nSELECT 1\n----\n9 values hashing to x\n",
         {{1, {"1"}}},
         "query I\nSELECT 1\n----\n" + hashed({"1"}) + "\n"},
        {"also for no value",
         "query I\nSELECT 1\n----\n9 values hashing to x\n",
         {{1, {}}},
         "query I\nSELECT 1\n----\n" + hashed({}) + "\n"},
    };
    // With no values the separator stays and the result lines go: "----\n5\n6" becomes "----", and
    // the line end before 5 goes with the values, while "----\n5\n\n" keeps the blank line after
    // them.
    for (const Case& c : cases)
        EXPECT_EQ(rewritten(c.script, c.values), c.want) << c.what;
}

// Values that, written as plain lines, would parse back differently must become a hash line. These
// are an empty value, a leading blank, trailing whitespace, a carriage return or line feed inside,
// a leading #, the separator itself, a lone value shaped like a hash line, and a value longer than
// kMaxLineBytes.
TEST(Rewrite, ValuesThatWouldNotReadBackBecomeAHashLine) {
    const Values cases[] = {
        {"a", ""},
        {"a", " x"},
        {"x\t"},
        {"\xc2\xa0x"},
        {"a\rb"},
        {"a\nb"},
        {"#x"},
        {"----"},
        {"1", "x\r"},
        {"2 values hashing to ab"},
        {"a  values   hashing to b"},
        {std::string(kMaxLineBytes + 1, 'x')},
    };
    // The script has no separator, so each edit also adds ---- before the hash line.
    for (const Values& v : cases) {
        EXPECT_EQ(rewritten("query T\nSELECT 1\n", {{1, v}}),
                  "query T\nSELECT 1\n----\n" + hashed(v) + "\n")
            << v.front();
    }
    // Several values of a hash line's shape are plain values: only a single one reads as one.
    EXPECT_EQ(rewritten("query T\nSELECT 1\n", {{1, {"1 values hashing to x", "#"}}}),
              "query T\nSELECT 1\n----\n" + hashed({"1 values hashing to x", "#"}) + "\n");
    // Here both values read back, so they are written as they are; the call just above hashes only
    // because "#" would read as a comment.
    EXPECT_EQ(rewritten("query T\nSELECT 1\n", {{1, {"1 values hashing to x", "y"}}}),
              "query T\nSELECT 1\n----\n1 values hashing to x\ny\n");
}

// readsBack decides, for one value and the file's line end, whether a line holding it would be
// read back as that same value.
TEST(Rewrite, ReadsBack) {
    // With an LF end a value of kMaxLineBytes bytes is the longest accepted. With CRLF the
    // carriage return counts toward the limit, so the longest value is one byte shorter.
    const std::string longest(kMaxLineBytes, 'x');
    struct Case {
        std::string value;
        const char* lineEnd;
        bool want;
    } cases[] = {
        {"x", "\n", true},
        {"a b", "\n", true},
        {"x#", "\n", true},
        {"-----", "\n", true},
        {"NULL", "\n", true},
        {"", "\n", false},
        {" x", "\n", false},
        {"x\v", "\n", false},
        {"x\xe3\x80\x80", "\n", false},  // U+3000
        {"#", "\n", false},
        {"----", "\n", false},
        {"a\rb", "\r\n", false},
        {longest, "\n", true},
        {longest + "x", "\n", false},
        {longest.substr(1), "\r\n", true},
        {longest, "\r\n", false},  // with its carriage return the line is too long
    };
    // Only the first 20 bytes go into the message, which keeps the long cases readable.
    for (const Case& c : cases)
        EXPECT_EQ(readsBack(c.value, c.lineEnd), c.want) << c.value.substr(0, 20);
}

// A record gets the last hash-threshold directive before it that applies, and more values than the
// threshold give a hash line. With threshold 2, two values stay plain and three are hashed. A
// directive under skipif ordwyn is ignored and one under onlyif ordwyn applies.
TEST(Rewrite, HashThresholdInForceBeforeTheRecord) {
    const Values two = {"1", "2"}, three = {"1", "2", "3"};
    const std::string q = "query I\nSELECT 1\n";
    struct Case {
        const char* what;
        std::string head;  // the lines before the record
        bool twoHashed, threeHashed;
    } cases[] = {
        {"none", "", false, false},
        {"more values than the threshold", "hash-threshold 2\n\n", false, true},
        {"the last one before the record counts", "hash-threshold 1\n\nhash-threshold 2\n\n", false,
         true},
        {"0 means none", "hash-threshold 1\n\nhash-threshold 0\n\n", false, false},
        {"skipped for this engine", "skipif ordwyn\nhash-threshold 1\n\n", false, false},
        {"for this engine only", "onlyif ordwyn\nhash-threshold 1\n\n", true, true},
    };
    for (const Case& c : cases) {
        // Two identical records separated by a blank line follow the head; the first gets two
        // values and the second three.
        const std::string script = c.head + q + "\n" + q;
        const int first = static_cast<int>(std::count(c.head.begin(), c.head.end(), '\n')) + 1;
        const std::string want = c.head + q + "----\n" +
                                 (c.twoHashed ? hashed(two) + "\n" : "1\n2\n") + "\n" + q +
                                 "----\n" + (c.threeHashed ? hashed(three) + "\n" : "1\n2\n3\n");
        EXPECT_EQ(rewritten(script, {{first, two}, {first + 3, three}}), want) << c.what;
    }
    // A directive after the record does not reach back.
    EXPECT_EQ(rewritten(q + "\nhash-threshold 1\n", {{1, three}}),
              q + "----\n1\n2\n3\n\nhash-threshold 1\n");
}

// A script file, its state and its text as read.
struct ReadFile {
    std::string path;
    // Passed to replaceFile, which refuses the write when the file on disk no longer matches what
    // was read.
    ScriptText text;
};

ReadFile readScript(const std::string& path) {
    auto loaded = loadScript(path, {.keepWhole = true});
    EXPECT_TRUE(loaded.has_value()) << path;
    // On a failed load an empty ScriptText is returned, after the expectation above has reported
    // the path.
    return {path, loaded ? loaded->text() : ScriptText{}};
}

// Sorted names in a directory, used to check that a replace leaves no extra file beside the
// script.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The modes include read-only and setuid bits. Each round writes a.test anew and checks that the
// replaced file keeps mode & 07777, has the inode replaceFile reports, and holds the new text.
TEST(RewriteFile, ReplacesTheFileKeepingItsPermissionBits) {
    testing::TempDir d;
    for (const mode_t mode : {0644, 0751, 0400, 04755}) {
        const std::string path = d.write("a.test", "old\n");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        const ReadFile f = readScript(path);
        auto id = replaceFile(path, f.text, "new\n");
        ASSERT_TRUE(id.has_value()) << id.error().text();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        // replaceFile reports the identity of the file it wrote, and its inode must be the one now
        // at the path.
        EXPECT_EQ(st.st_ino, id->ino);
        EXPECT_EQ(testing::readFile(path), "new\n");
        EXPECT_EQ(names(d.path()), std::vector<std::string>{"a.test"});  // nothing left behind
    }
}

// Replacing through a symbolic link writes the link's target and leaves the link itself, with its
// relative target text, unchanged.
TEST(RewriteFile, ALinkStaysALink) {
    testing::TempDir d;
    const std::string real = d.write("sub/real.test", "old\n");
    const std::string link = d.path() + "/link.test";
    ASSERT_EQ(::symlink("sub/real.test", link.c_str()), 0);
    const ReadFile f = readScript(link);
    ASSERT_TRUE(replaceFile(link, f.text, "new\n").has_value());
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(std::filesystem::read_symlink(link), "sub/real.test");
    EXPECT_EQ(testing::readFile(real), "new\n");
    // Nothing extra stays in the target's directory either.
    EXPECT_EQ(names(d.path() + "/sub"), std::vector<std::string>{"real.test"});
}

// Each case changes the file between reading and replacing it. replaceFile must then fail with the
// given error and leave the file as the change left it.
TEST(RewriteFile, RefusedWhenTheFileChangedOrIsNoLongerThere) {
    testing::TempDir d;
    // Every file starts with this fixed time, so a case can make a change whose size and
    // modification time still match the read.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        std::string want;  // the error
        std::string left;  // what the file holds afterwards
    } cases[] = {
        {"longer", [](const std::string& p) { testing::writeFile(p, "old!\n"); },
         "changed since it was read", "old!\n"},
        {"touched",
         [](const std::string& p) {
             // Only the time moves, by one second; the bytes are unchanged, and that alone must
             // count as a change.
             const timespec later[2] = {{1000000001, 0}, {1000000001, 0}};
             ::utimensat(AT_FDCWD, p.c_str(), later, 0);
         },
         "changed since it was read", "old\n"},
        {"another file with the same size and time",
         [&](const std::string& p) {
             // A new file of the same size and time is renamed over the path, putting a different
             // inode under the same name.
             const std::string other = p + ".other";
             testing::writeFile(other, "OLD\n");
             ::utimensat(AT_FDCWD, other.c_str(), past, 0);
             ::rename(other.c_str(), p.c_str());
         },
         "changed since it was read", "OLD\n"},
        {"other bytes, with the same size and time (an editor that keeps times)",
         [&](const std::string& p) {
             // The file is rewritten in place with the same size and set back to the old time, yet
             // the replace must still be refused.
             testing::writeFile(p, "OLD\n");
             ::utimensat(AT_FDCWD, p.c_str(), past, 0);
         },
         "changed since it was read", "OLD\n"},
        {"a folder now",
         [](const std::string& p) {
             ::unlink(p.c_str());
             ::mkdir(p.c_str(), 0755);
         },
         "not a regular file", ""},
        {"gone", [](const std::string& p) { ::unlink(p.c_str()); },
         "resolve " + d.path() + "/a.test: no such file or directory", ""},
    };
    // Each round writes a.test afresh and sets the fixed time before reading it.
    for (const Case& c : cases) {
        const std::string path = d.write("a.test", "old\n");
        ::utimensat(AT_FDCWD, path.c_str(), past, 0);
        const ReadFile f = readScript(path);
        c.change(path);
        auto id = replaceFile(path, f.text, "new\n");
        ASSERT_FALSE(id.has_value()) << c.what;
        EXPECT_EQ(id.error().text(), c.want) << c.what;
        EXPECT_EQ(testing::readFile(path), c.left) << c.what;
        // The directory made by the folder case is removed so the next round can write a.test
        // again.
        if (std::filesystem::is_directory(path)) ::rmdir(path.c_str());
        // At most the script itself may remain, so a refused replace leaves nothing behind.
        EXPECT_LE(names(d.path()).size(), 1u) << c.what;
    }
}

}  // namespace
}  // namespace slt

namespace slt {
namespace {

// An error record's edit, made the way the rewrite sink makes it from a failed verdict.
std::string rewrittenError(const std::string& text, const std::string& message, bool patternFailed,
                           bool messageFailed) {
    auto sc = parseText("x.test", text);
    EXPECT_TRUE(sc.has_value());
    // Only the first record of the text is edited.
    const Record r = sc->records().at(0);
    ResultEdit e;
    e.block = r.block;
    e.results = r.results;
    e.hasSeparator = r.hasSeparator;
    // These two flags mark the edit as an error message written as it is, never as a hash line.
    e.verbatim = true;
    e.message = true;
    // A failed pattern is replaced within the header's pattern span by a literal pattern of the
    // message, escaped so it matches only that text. A message with a line feed gets no pattern
    // and so empties the span.
    e.replacePattern = patternFailed;
    e.patternSpan = r.errorPatternSpan;
    if (patternFailed && message.find('\n') == std::string::npos)
        e.pattern = literalPattern(message);
    // The result block is rewritten when the message check failed, or when a multi-line message
    // failed the pattern and the record has no message block yet. In that second case the lines go
    // below a ---- instead of on the header.
    e.replaceResults = messageFailed || (patternFailed && message.find('\n') != std::string::npos &&
                                         !r.hasErrorMessage);
    if (e.replaceResults) {
        // Splits at line feeds, keeping an empty piece after a trailing one: "a\nb" gives a and b,
        // and "a\n" gives a and an empty value. Because at <= size, an empty message still gives
        // one empty value.
        for (std::size_t at = 0; at <= message.size();) {
            const std::size_t nl = std::min(message.find('\n', at), message.size());
            e.values.push_back(message.substr(at, nl - at));
            at = nl + 1;
        }
    }
    // Every case must be writable; an empty result means each line can be written as it is.
    EXPECT_EQ(unwritableLines(e, "\n"), "");
    return applyEdits(text, {e});
}

// The query case keeps the text after the pattern on the header, its two trailing spaces. In the
// last case only the header changes because the block still matches.
TEST(Rewrite, ErrorRecordsGetTheActualMessage) {
    const std::string tail = "\n\nstatement ok\nSELECT 2\n";
    struct Case {
        const char* name;
        std::string text, message;
        bool patternFailed, messageFailed;
        std::string want;
    } cases[] = {
        {"a pattern, escaped", "statement error UNIQUE\nINSERT" + tail, "a.b (c) [d] {e}|^$*+?\\",
         true, false,
         "statement error a\\.b \\(c\\) \\[d\\] \\{e\\}\\|\\^\\$\\*\\+\\?\\\\\nINSERT" + tail},
        {"a query's pattern", "query error x y z  \nSELECT 1" + tail, "no such column: q", true,
         false, "query error no such column: q  \nSELECT 1" + tail},
        {"a block", "statement error\nINSERT\n----\nold\n  old two\n" + tail.substr(1), "new",
         false, true, "statement error\nINSERT\n----\nnew\n" + tail.substr(1)},
        {"a block, CRLF", "statement error\r\nINSERT\r\n----\r\nold\r\n\r\nstatement ok\r\nB\r\n",
         "new\n  two", false, true,
         "statement error\r\nINSERT\r\n----\r\nnew\r\n  two\r\n\r\nstatement ok\r\nB\r\n"},
        {"a block at the end without a line feed", "statement error\nINSERT\n----\nold", "new",
         false, true, "statement error\nINSERT\n----\nnew"},
        {"lines never stand on the header", "statement error x\nINSERT" + tail, "one\ntwo", true,
         false, "statement error\nINSERT\n----\none\ntwo" + tail},
        {"the pattern fails, the block holds", "statement error x\nINSERT\n----\nm\n", "m", true,
         false, "statement error m\nINSERT\n----\nm\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rewrittenError(c.text, c.message, c.patternFailed, c.messageFailed), c.want)
            << c.name;
}

// In a verbatim message, an empty or blank line, a line starting with # after optional blanks, or
// a line ending in a carriage return will not read back. Leading blanks, ---- and trailing blanks
// are fine.
TEST(Rewrite, UnwritableLines) {
    ResultEdit message;
    message.verbatim = true;
    message.message = true;
    for (const std::vector<std::string>& lines : std::vector<std::vector<std::string>>{
             {"a", ""}, {"a", "  "}, {"# c"}, {"  #c"}, {"a\r"}}) {
        message.values = lines;
        EXPECT_NE(unwritableLines(message, "\n"), "") << lines.back();
    }
    message.values = {"  a", "----", "b  "};
    EXPECT_EQ(unwritableLines(message, "\n"), "");
    ResultEdit values;
    values.verbatim = true;
    // For plain values the <slt:ignore> marker is written as it is, but a value with a leading
    // blank cannot be.
    values.values = {"1", "<slt:ignore>", "x"};
    EXPECT_EQ(unwritableLines(values, "\n"), "");
    values.values = {"1", "<slt:ignore>", " x"};
    EXPECT_NE(unwritableLines(values, "\n"), "");
    // Values kept verbatim are never a hash line, whatever the threshold.
    values.values = {"1", "<slt:ignore>", "3"};
    values.threshold = 1;
    // resultLines gives the lines to write, separator first.
    EXPECT_EQ(resultLines(values, "\n"),
              (std::vector<std::string>{"----", "1", "<slt:ignore>", "3"}));
}

}  // namespace
}  // namespace slt
