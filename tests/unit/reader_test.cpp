// What the reader tells besides the records' texts: the session a record names, the
// hash-threshold in force, and the blocks it passes over.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/loader.h"
#include "script/parser.h"
#include "support/support.h"

namespace slt {
namespace {

// A record as these tests compare it.
struct Rec {
    std::int64_t line;
    std::string sql;
    std::string connection;
    bool skip = false;
    bool operator==(const Rec&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rec& r) {
    return os << "line=" << r.line << " sql=[" << r.sql << "] connection=[" << r.connection
              << "] skip=" << r.skip;
}

// A block passed over, as "<kind> <line> <first line>".
using Passed = std::string;

struct Walked {
    std::vector<Rec> records;
    std::vector<Passed> passed;
    std::vector<std::int64_t> thresholds;
};

Walked walk(const std::string& text, Walk how = Walk::AllRecords) {
    Walked w;
    const PassedSink passed = [&](const PassedBlock& b) {
        const char* kind = b.kind == PassedBlock::Kind::Skipped     ? "skipped"
                           : b.kind == PassedBlock::Kind::Directive ? "directive"
                                                                    : "unrecognised";
        w.passed.push_back(std::string(kind) + " " + std::to_string(b.line) + " " +
                           std::string(b.firstLine));
    };
    auto ok = forEachRecord(
        "x.test", text,
        [&](const Record& r) {
            w.records.push_back({r.line, std::string(r.sql), std::string(r.connection), r.skip});
            w.thresholds.push_back(r.hashThreshold);
            return true;
        },
        how, &passed);
    EXPECT_TRUE(ok.has_value());
    return w;
}

TEST(Reader, ConnectionLines) {
    struct Case {
        const char* name;
        std::string script;
        std::vector<Rec> want;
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

TEST(Reader, ConnectionReadAgainFromTheBlock) {
    const std::string text =
        "statement ok\nA\n\nskipif mysql\nconnection s1\nquery I\nS\n----\n1\n";
    std::vector<Record> recs;
    ASSERT_TRUE(forEachRecord("x.test", text, [&](const Record& r) {
                    recs.push_back(r);
                    return true;
                }).has_value());
    ASSERT_EQ(recs.size(), 2u);
    BlockReader again("x.test");
    const std::string block = text.substr(recs[1].block.offset, recs[1].block.length);
    const Record* r = again.read(block, recs[1].block.offset, recs[1].blockLine);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->connection, "s1");
    EXPECT_EQ(r->header, "query I");
    EXPECT_EQ(r->line, 6);
}

TEST(Reader, PassedBlocks) {
    struct Case {
        const char* name;
        std::string script;
        std::vector<Passed> want;
    } cases[] = {
        {"comments are no blocks", "# a\n\n# b\nstatement ok\nA\n", {}},
        {"directives",
         "# c\nhash-threshold 8\n\nonlyif mysql\nhalt\n\nhalt\n\nfoo\n",
         {"directive 2 hash-threshold 8", "skipped 4 onlyif mysql", "directive 7 halt"}},
        {"as written, indented, without the line end",
         "  statment ok\r\nA\r\n\r\n\thash-threshold 8\r\n",
         {"unrecognised 1   statment ok", "directive 4 \thash-threshold 8"}},
        {"a threshold that is no number",
         "hash-threshold x\n\nhash-threshold\n",
         {"unrecognised 1 hash-threshold x", "unrecognised 3 hash-threshold"}},
        {"headers without SQL",
         "statement ok\n\nquery I\n----\n1\n",
         {"unrecognised 1 statement ok", "unrecognised 3 query I"}},
        {"conditions that skip",
         "skipif ordwyn\nfoo\n\nonlyif mysql\nstatement ok\n\nskipif ordwyn\n\nbar\n",
         {"skipped 1 skipif ordwyn", "skipped 4 onlyif mysql", "skipped 7 skipif ordwyn",
          "skipped 9 bar"}},
        {"conditions alone that skip nothing",
         "onlyif ordwyn\n\nstatement ok\nA\n",
         {"unrecognised 1 onlyif ordwyn"}},
        {"unknown headers, under conditions that skip nothing",
         "skipif mysql\nStatement ok\nA\n",
         {"unrecognised 1 skipif mysql"}},
        {"nothing after a halt", "halt\n\nfoo\n", {"directive 1 halt"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walk(c.script).passed, c.want) << c.name;
        // A walk that passes over skipped queries tells the same.
        EXPECT_EQ(walk(c.script, Walk::SkippedQueriesBare).passed, c.want) << c.name;
    }
    // A skipped query without SQL is passed over in a walk that reads it bare too.
    EXPECT_EQ(walk("skipif ordwyn\nquery I\n----\n1\n", Walk::SkippedQueriesBare).passed,
              std::vector<Passed>{"skipped 1 skipif ordwyn"});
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

// Where a record stands, as "<line> <kind> <skip> <block offset>+<length>@<block line>".
std::vector<std::string> places(const std::string& text, Walk how, bool& ok) {
    std::vector<std::string> out;
    ok = forEachRecord(
             "x.test", text,
             [&](const Record& r) {
                 out.push_back(std::to_string(r.line) + (r.isQuery() ? " query " : " statement ") +
                               (r.skip ? "skip " : "run ") + std::to_string(r.block.offset) + "+" +
                               std::to_string(r.block.length) + "@" + std::to_string(r.blockLine));
                 return true;
             },
             how)
             .has_value();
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
            const auto all = places(text, Walk::AllRecords, okAll);
            const auto bare = places(text, Walk::SkippedQueriesBare, okBare);
            ASSERT_EQ(okBare, c.ok) << c.name << " shifted by " << shift;
            ASSERT_EQ(okAll, c.ok) << c.name << " shifted by " << shift;
            if (c.ok) {
                ASSERT_EQ(bare, all) << c.name << " shifted by " << shift;
            }
        }
    }
}

// What the loader keeps of all this for a run: the threshold of each record that runs, the
// unrecognised blocks among them, and how many records there are.
TEST(Reader, LoaderKeepsWhatStrictRunsNeed) {
    testing::TempDir dir;
    const std::string p = dir.write(
        "s.test",
        "statment ok\nA\n\nhash-threshold 4\n\nstatement ok\nB\n\nskipif ordwyn\nquery I\nS\n\n"
        "connection a\n\nskipif ordwyn\nfoo\n\nquery I\nC\n\nbar\n");
    auto plain = loadScript(p);
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->unrecognised.empty());
    auto loaded = loadScript(p, {.findUnrecognised = true});
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->records, 3);
    ASSERT_EQ(loaded->toRun.size(), 2u);
    EXPECT_EQ(loaded->toRun[0].hashThreshold, 4);
    EXPECT_EQ(loaded->toRun[1].hashThreshold, 4);
    std::vector<std::string> blocks;
    for (const UnrecognisedBlock& b : loaded->unrecognised) {
        blocks.push_back(std::to_string(b.recordsBefore) + " " + std::to_string(b.line) + " " +
                         b.firstLine);
    }
    EXPECT_EQ(blocks,
              (std::vector<std::string>{"0 1 statment ok", "1 13 connection a", "2 21 bar"}));

    auto none = loadScript(dir.write("n.test", "# nothing\n\nskipif ordwyn\nstatement ok\nA\n"));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->records, 1);
    EXPECT_TRUE(none->toRun.empty());
}

}  // namespace
}  // namespace slt
