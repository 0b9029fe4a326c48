// The reader against the records and blocks pinned by an earlier reader over the same scripts:
// the script of the loader tests with blocks larger than a megabyte, CRLF lines and thresholds;
// five small scripts with halts, long lines, conditions without a header, skipped records and
// names created twice; and every public script. Each load is described as text (every record
// that runs with its spans, lines, skips and threshold, the blocks of no recognised shape, the
// clean-up statements, or the error) and compared with what is stored in tests/data/reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/hash_line.h"
#include "script/load.h"
#include "support/parse.h"
#include "support/support.h"

namespace slt {
namespace {

struct PinnedScript {
    std::string name;
    std::string text;
};

std::vector<PinnedScript> smallScripts() {
    const std::string body =
        "hash-threshold 3\n\nstatement ok\nCREATE TABLE t1(a INT)\n\nskipif ordwyn\n\n"
        "query I nosort\nSELECT 1\n----\n1\n\nonlyif other\nstatement ok\nCREATE TABLE t2(a INT)"
        "\n\nstatment oops\n\nquery I nosort\nSELECT 2\n----\n2\n\nhash-threshold 7\n\n"
        "statement ok\nCREATE TABLE t1(a INT)\n\nskipif ordwyn\nstatement ok\n"
        "CREATE VIEW v1 AS SELECT 1\n\nconnection c2\n\nquery I rowsort\nSELECT 3\n----\n3\n\n"
        "\r\nstatement ok\r\nCREATE TABLE t3(a INT)\r\n\r\nonlyif other\nhalt\n\n"
        "onlyif ordwyn\n\nstatement ok\nCREATE TABLE t4(a INT)\n\nskipif ordwyn\n"
        "statement ok\nSELECT 5\n";
    const std::string tail = "\nquery T nosort\nSELECT 'x'\n----\nx\n";
    return {
        {"plain", body + tail},
        {"halted", body + "\nhalt\n\nstatement ok\nCREATE TABLE t9(a INT)\n" + tail},
        {"long-after-halt", body + "\nhalt\n\n" + std::string(kMaxLineBytes + 1, 'x')},
        {"long-first", std::string(kMaxLineBytes + 1, 'x') + "\n\n" + body},
        {"no-empty-line-at-end", body + "\n" + tail + "\n\nstatement ok\nSELECT 6"},
    };
}

std::string shown(std::string_view s) {
    std::string o = "[";
    for (char c : s) {
        if (c == '\n') {
            o += "\\n";
        } else if (c == '\r') {
            o += "\\r";
        } else if (c == '\\') {
            o += "\\\\";
        } else {
            o += c;
        }
    }
    return o + "]";
}

std::string spanText(ByteSpan b) {
    return std::to_string(b.offset) + "+" + std::to_string(b.length);
}

std::string describeRecord(const Record& r) {
    std::string d = r.isStatement() ? "statement" : "query";
    d += " line " + std::to_string(r.line) + " block " + spanText(r.block) + " at " +
         std::to_string(r.blockLine) + " results " + spanText(r.results) +
         (r.hasSeparator ? " sep" : "") + (r.expectOK ? " ok" : "") + " types " + shown(r.typeStr) +
         " sort " + std::to_string(static_cast<int>(r.sortMode)) + " label " + shown(r.label) +
         " conn " + shown(r.connection) + " threshold " + std::to_string(r.hashThreshold) +
         " header " + shown(r.header) + " sql " + shown(r.sql) + " expected";
    for (std::string_view e : r.expected)
        d += " " + shown(e);
    return d + "\n";
}

// Everything a load gives, as text: the records that run, then the blocks of no recognised
// shape with the number of records that run before each.
std::string describe(const std::string& p) {
    auto got = loadScript(p);
    if (!got) return "error: " + got.error().text() + "\n";
    std::string d = "records " + std::to_string(got->recordCount) + ", bytes " +
                    std::to_string(got->bytes()) + ", trailing " +
                    std::to_string(got->trailingSkips) + "\n";
    std::string blocks;
    std::size_t records = 0;
    for (const Step& s : got->steps) {
        if (s.kind == StepKind::Record) {
            d += "after " + std::to_string(s.skippedBefore) +
                 " skipped: " + describeRecord(s.record);
            ++records;
        } else {
            blocks += "unrecognised " + std::to_string(s.record.line) + " " +
                      shown(s.record.header) + " before " + std::to_string(records) + "\n";
        }
    }
    d += blocks;
    for (const std::string& drop : got->dropStatements)
        d += "drop " + shown(drop) + "\n";
    return d;
}

std::string digest(const std::string& description) {
    return hashValues(std::vector<std::string>{description});
}

std::string dataPath(const std::string& name) {
    return std::string(SLT_SOURCE_DIR) + "/tests/data/reader/" + name;
}

std::string readData(const std::string& name) {
    std::ifstream in(dataPath(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Where two descriptions part: the line of each where they first differ, or nothing.
std::string firstDifference(const std::string& got, const std::string& want) {
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    if (i == got.size() && i == want.size()) return "";
    const std::size_t nl = got.rfind('\n', i);
    const std::size_t from = nl == std::string::npos ? 0 : nl + 1;
    const auto lineAt = [from](const std::string& s) {
        return s.substr(from, std::min<std::size_t>(s.find('\n', from) - from, 300));
    };
    return "got:  " + lineAt(got) + "\nwant: " + lineAt(want);
}

TEST(Reading, SmallScriptsGiveThePinnedRecords) {
    testing::TempDir dir;
    for (const PinnedScript& c : smallScripts()) {
        SCOPED_TRACE(c.name);
        const std::string got = describe(dir.write(c.name + ".test", c.text));
        EXPECT_EQ(firstDifference(got, readData(c.name + ".txt")), "");
    }
}

TEST(Reading, LargeScriptGivesThePinnedRecords) {
    testing::TempDir dir;
    const std::string got = describe(dir.write("big.test", largeTestScript()));
    EXPECT_EQ(digest(got) + "\n", readData("large.md5"));
    EXPECT_GT(got.size(), std::size_t{1} << 20);
}

TEST(Reading, PublicScriptsGiveThePinnedRecords) {
    if (!testing::corpusPresent()) GTEST_SKIP() << testing::kCorpusHelp;
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(testing::corpusPath()))
        if (e.path().extension() == ".test") paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    std::string got;
    for (const std::string& p : paths)
        got += std::filesystem::relative(p, testing::corpusPath()).string() + " " +
               digest(describe(p)) + "\n";
    EXPECT_EQ(firstDifference(got, readData("public.md5")), "");
    EXPECT_GT(paths.size(), 10u);
}

}  // namespace
}  // namespace slt
