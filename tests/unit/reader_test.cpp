// What reading tells besides the records' texts: the session a record names, the
// hash-threshold in force, the blocks of no recognised shape, and where skipped queries stand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/load.h"
#include "support/support.h"

namespace slt {
namespace {

// A record as these tests compare it.
struct HeadRec {
    std::int64_t line;
    std::string sql;
    std::string connection;
    bool skip = false;
    bool operator==(const HeadRec&) const = default;
};

std::ostream& operator<<(std::ostream& os, const HeadRec& r) {
    return os << "line=" << r.line << " sql=[" << r.sql << "] connection=[" << r.connection
              << "] skip=" << r.skip;
}

// A block of no recognised shape, as "unrecognised <line> <first line>".
using Passed = std::string;

struct Walked {
    std::vector<HeadRec> records;
    std::vector<Passed> passed;
    std::vector<std::int64_t> thresholds;
};

Walked walk(const std::string& text) {
    Walked w;
    auto sc = loadText("x.test", text, {.keepSkipped = true});
    EXPECT_TRUE(sc.has_value());
    if (!sc) return w;
    for (const Step& s : sc->steps) {
        const Record& r = s.record;
        if (s.kind == StepKind::Unrecognised) {
            w.passed.push_back("unrecognised " + std::to_string(r.line) + " " +
                               std::string(r.header));
            continue;
        }
        w.records.push_back({r.line, std::string(r.sql), std::string(r.connection), r.skip});
        w.thresholds.push_back(r.hashThreshold);
    }
    return w;
}

TEST(Reader, ConnectionLines) {
    struct Case {
        const char* name;
        std::string script;
        std::vector<HeadRec> want;
        std::vector<Passed> passed;
    } cases[] = {
        {"before the header", "connection a\nstatement ok\nA\n", {{2, "A", "a"}}, {}},
        {"after a condition", "skipif mysql\nconnection a\nstatement ok\nA\n", {{3, "A", "a"}}, {}},
        {"before a condition that skips",
         "connection a\nskipif ordwyn\nstatement ok\nA\n",
         {{3, "A", "a", true}},
         {}},
        {"between conditions, before a query",
         "onlyif ordwyn\n  connection\tb  \nonlyif ORDWYN\nquery I\nS\n----\n1\n",
         {{4, "S", "b"}},
         {}},
        {"the last one holds",
         "connection a\nconnection b\nstatement ok\nA\n",
         {{3, "A", "b"}},
         {}},
        {"names compared as written", "connection A\nstatement ok\nA\n", {{2, "A", "A"}}, {}},
        {"only for its own block",
         "connection a\nstatement ok\nA\n\nstatement ok\nB\n",
         {{2, "A", "a"}, {5, "B", ""}},
         {}},
        {"in the body it is SQL",
         "statement ok\nconnection a\nA\n",
         {{1, "connection a\nA", ""}},
         {}},
        {"without a name",
         "connection\nstatement ok\nA\n\nstatement ok\nB\n",
         {{5, "B", ""}},
         {"unrecognised 1 connection"}},
        {"with two names",
         "connection a b\nstatement ok\nA\n",
         {},
         {"unrecognised 1 connection a b"}},
        {"a malformed one after a good one",
         "connection a\nconnection\nstatement ok\nA\n",
         {},
         {"unrecognised 1 connection a"}},
        {"keyword in capitals",
         "Connection a\nstatement ok\nA\n",
         {},
         {"unrecognised 1 Connection a"}},
        {"keyword run into the name",
         "connectiona\nstatement ok\nA\n",
         {},
         {"unrecognised 1 connectiona"}},
        // Without a header the block does not carry over, and it clears the skip decision
        // of its conditions, as the unknown header it used to be.
        {"without a header",
         "connection a\n\nstatement ok\nA\n",
         {{3, "A", ""}},
         {"unrecognised 1 connection a"}},
        {"with conditions, without a header",
         "skipif ordwyn\nconnection a\n\nstatement ok\nA\n",
         {{4, "A", ""}},
         {"unrecognised 1 skipif ordwyn"}},
    };
    for (const Case& c : cases) {
        const Walked w = walk(c.script);
        EXPECT_EQ(w.records, c.want) << c.name;
        EXPECT_EQ(w.passed, c.passed) << c.name;
    }
}

// Only blocks of no recognised shape are told; directives and skipped blocks are not.
TEST(Reader, UnrecognisedBlocks) {
    struct Case {
        const char* name;
        std::string script;
        std::vector<Passed> want;
    } cases[] = {
        {"comments are no blocks", "# a\n\n# b\nstatement ok\nA\n", {}},
        {"directives", "# c\nhash-threshold 8\n\nonlyif mysql\nhalt\n\nhalt\n\nfoo\n", {}},
        {"as written, indented, without the line end",
         "  statment ok\r\nA\r\n\r\n\thash-threshold 8\r\n",
         {"unrecognised 1   statment ok"}},
        {"a threshold that is no number",
         "hash-threshold x\n\nhash-threshold\n",
         {"unrecognised 1 hash-threshold x", "unrecognised 3 hash-threshold"}},
        {"headers without SQL",
         "statement ok\n\nquery I\n----\n1\n",
         {"unrecognised 1 statement ok", "unrecognised 3 query I"}},
        {"conditions that skip",
         "skipif ordwyn\nfoo\n\nonlyif mysql\nstatement ok\n\nskipif ordwyn\n\nbar\n",
         {}},
        {"conditions alone that skip nothing",
         "onlyif ordwyn\n\nstatement ok\nA\n",
         {"unrecognised 1 onlyif ordwyn"}},
        {"unknown headers, under conditions that skip nothing",
         "skipif mysql\nStatement ok\nA\n",
         {"unrecognised 1 skipif mysql"}},
        {"a connection line alone",
         "connection a\n\nstatement ok\nA\n",
         {"unrecognised 1 connection a"}},
        {"nothing after a halt", "halt\n\nfoo\n", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(walk(c.script).passed, c.want) << c.name;
}

// The engine names that condition lines answer to are the reader's parameter.
TEST(Reader, EngineNames) {
    const std::string text =
        "skipif ordwyn\nstatement ok\nA\n\nonlyif ordwyn-v2\nstatement ok\nB\n\n"
        "skipif ORDWYN-V2\nstatement ok\nC\n";
    const auto lines = [&](const ReadOptions& opts) {
        std::vector<std::int64_t> out;
        auto sc = loadText("x.test", text, opts);
        EXPECT_TRUE(sc.has_value());
        for (const Record& r : sc->records())
            out.push_back(r.line);
        return out;
    };
    EXPECT_EQ(lines({}), (std::vector<std::int64_t>{10}));
    EXPECT_EQ(lines({.engines = {"ordwyn", "ordwyn-v2"}}), (std::vector<std::int64_t>{6}));
    EXPECT_EQ(lines({.engines = {"other"}}), (std::vector<std::int64_t>{2, 10}));
}

TEST(Reader, HashThresholdInForce) {
    struct Case {
        std::string script;
        std::vector<std::int64_t> want;  // of each record
    } cases[] = {
        {"statement ok\nA\n\nhash-threshold 8\n\nstatement ok\nB\n", {0, 8}},
        {"hash-threshold 8\n\n# c\n  hash-threshold 3  \r\n\nstatement ok\nA\n\n"
         "hash-threshold 0\n\nstatement ok\nB\n",
         {3, 0}},
        {"hash-threshold 5\n\nhash-threshold -3\nhash-threshold x\n\nstatement ok\nA\n", {0}},
        // Directives whose number does not read leave the threshold as it was.
        {"hash-threshold 5\n\nhash-threshold x\n\nhash-threshold\n\n"
         "hash-threshold 9999999999999999999\n\nstatement ok\nA\n",
         {5}},
        {"skipif ordwyn\nhash-threshold 8\n\nstatement ok\nA\n", {0}},
        {"SKIPIF Ordwyn\n\n# c\n\nhash-threshold 8\n\nhash-threshold 5\n\nstatement ok\nA\n", {5}},
        {"onlyif mysql\nhash-threshold 8\n\nstatement ok\nA\n", {0}},
        {"onlyif ordwyn\nhash-threshold 8\n\nstatement ok\nA\n", {8}},
        {"skipif mysql\nhash-threshold 8\n\nstatement ok\nA\n", {8}},
        {"statement ok\nhash-threshold 8\n\nstatement ok\nA\n", {0, 0}},
        {"skipif ordwyn\nhalt\n\nhash-threshold 8\n\nstatement ok\nA\n", {8}},
        {"hash-threshold 3\n\nskipif ordwyn\nquery I\nS\n\nstatement ok\nA\n", {3, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(walk(c.script).thresholds, c.want) << c.script;
}

// Where each record that runs stands, as "<line> <kind> <skipped before>
// <block offset>+<length>@<block line>", then the count of all records and of those marked
// skip after the last one: read with skipped records counted only (their queries' bodies
// passed over), or kept (every line read).
std::vector<std::string> places(const std::string& text, bool keepSkipped, bool& ok) {
    std::vector<std::string> out;
    auto sc = loadText("x.test", text, {.keepSkipped = keepSkipped});
    ok = sc.has_value();
    if (!ok) return out;
    std::int64_t skipped = 0;
    for (const Step& s : sc->steps) {
        const Record& r = s.record;
        if (s.kind != StepKind::Record) continue;
        skipped += s.skippedBefore;
        if (r.skip) {
            ++skipped;
            continue;
        }
        out.push_back(std::to_string(r.line) + (r.isQuery() ? " query " : " statement ") +
                      std::to_string(skipped) + " " + std::to_string(r.block.offset) + "+" +
                      std::to_string(r.block.length) + "@" + std::to_string(r.blockLine));
        skipped = 0;
    }
    out.push_back(std::to_string(sc->recordCount) + " records, " +
                  std::to_string(skipped + sc->trailingSkips) + " skipped last");
    return out;
}

// The body of a skipped query is passed over by its lines' lead bytes alone, many lines at a
// time; what it tells must be what reading each line tells: where the query's block ends,
// which lines end it, the numbers of the lines after it, and the lines that are too long.
TEST(Reader, SkimmedQueriesStandWhereTheyAre) {
    const std::string tooLong(kMaxLineBytes + 1, 'x');
    const std::string longest(kMaxLineBytes, 'x');
    struct Case {
        const char* name;
        std::string body;  // after "skipif ordwyn\nquery I\nSELECT 1\n"
        bool ok = true;
    } cases[] = {
        {"values", "----\n1\n2\n"},
        {"a comment last", "----\n1\n# c\n"},
        {"comments between", "# a\n----\n#b\n1\n\t# c\n"},
        {"indented lines", "  , 2\n----\n 1\n\t2\n \t 3\n"},
        {"indented comments", "----\n1\n  # c\n\t#\n2\n \t#\n"},
        {"indented other characters", "----\n  \xc3\xa9\n\t\x01\n 1\n"},
        {"a line of blanks ends it", "----\n1\n  \t \nstatement ok\nB\n"},
        {"lines led by other characters", "----\n\xc3\xa9\n\x01x\n\x7f\n"},
        {"a line of a carriage return ends it", "----\n1\n\r\nstatement ok\nB\n"},
        {"a line of other white space ends it", "----\n1\n \t\v\n"},
        {"a wide space ends it", "----\n1\n\xe3\x80\x80\nstatement ok\nB\n"},
        {"line ends with carriage returns", "----\r\n1\r\n2\r\n"},
        {"the longest line", "----\n" + longest + "\n1\n"},
        {"a line too long", "----\n1\n" + tooLong + "\n2\n", false},
        {"a line too long at the end", "----\n1\n" + tooLong, false},
    };
    for (const Case& c : cases) {
        // The body starts at every place in a chunk of 64 bytes, and the lines before the
        // end of the block come in every length up to two chunks.
        for (int shift = 0; shift < 130; ++shift) {
            std::string pad;
            for (int k = 0; k < shift; ++k)
                pad += std::string(static_cast<std::size_t>(k % 7 + 1), 'v') + "\n";
            const std::string text = "statement ok\nA\n\nskipif ordwyn\nquery I\nSELECT 1\n" + pad +
                                     c.body + "\nstatement ok\nC" + std::string(shift, 'c') +
                                     "\n\nskipif ordwyn\nquery I\nS\n" + pad;
            bool okAll = false;
            bool okBare = false;
            const auto all = places(text, true, okAll);
            const auto bare = places(text, false, okBare);
            ASSERT_EQ(okBare, c.ok) << c.name << " shifted by " << shift;
            ASSERT_EQ(okAll, c.ok) << c.name << " shifted by " << shift;
            if (c.ok) {
                ASSERT_EQ(bare, all) << c.name << " shifted by " << shift;
            }
        }
    }
}

// What a run gets of all this: the threshold of each record that runs, the unrecognised
// blocks among them, and how many records there are.
TEST(Reader, WhatRunsNeed) {
    testing::TempDir dir;
    const std::string p = dir.write(
        "s.test",
        "statment ok\nA\n\nhash-threshold 4\n\nstatement ok\nB\n\nskipif ordwyn\nquery I\nS\n\n"
        "connection a\n\nskipif ordwyn\nfoo\n\nquery I\nC\n\nbar\n");
    auto loaded = loadScript(p);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->recordCount, 3);
    std::vector<std::string> steps;
    for (const Step& s : loaded->steps)
        steps.push_back((s.kind == StepKind::Record ? "record " : "unrecognised ") +
                        std::to_string(s.record.line) + " " + std::string(s.record.header) +
                        " after " + std::to_string(s.skippedBefore) + " threshold " +
                        std::to_string(s.record.hashThreshold));
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "unrecognised 1 statment ok after 0 threshold 0",
                         "record 6 statement ok after 0 threshold 4",
                         "unrecognised 13 connection a after 0 threshold 0",
                         "record 18 query I after 1 threshold 4",
                         "unrecognised 21 bar after 0 threshold 0",
                     }));

    auto none = loadScript(dir.write("n.test", "# nothing\n\nskipif ordwyn\nstatement ok\nA\n"));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->recordCount, 1);
    EXPECT_TRUE(none->steps.empty());
    EXPECT_EQ(none->trailingSkips, 1);
}

}  // namespace
}  // namespace slt
