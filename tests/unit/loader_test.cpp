#include "script/loader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/fd.h"
#include "script/parser.h"
#include "script/record_store.h"
#include "support/support.h"

namespace slt {
namespace {

// A script of a few megabytes: it is read in pieces, so records, lines and blocks fall across
// the pieces' borders, and two blocks are larger than a piece.
std::string largeScript() {
    std::string text;
    for (int i = 0; text.size() < 4'700'000; ++i) {
        const std::string n = std::to_string(i);
        if (i == 500) {
            text += "connection big\nquery I valuesort big\nSELECT x FROM big\n----\n";
            for (int k = 0; k < 200'000; ++k)
                text += std::to_string(k) + "\n";
            text += "\n";
        }
        if (i == 700) {  // and a block of no recognised shape as large
            text += "statment big\n";
            for (int k = 0; k < 100'000; ++k)
                text += "SELECT " + std::to_string(k) + "\n";
            text += "\n";
        }
        switch (i % 4) {
            case 0:
                text += "statement ok\r\nCREATE TABLE t" + n + "(a INT)\r\n\r\n";
                break;
            case 1:
                text += "skipif ordwyn\n\n# c " + n + "\nquery II rowsort\nSELECT " + n +
                        "\n# x\n, 2\n----\n" + n + "\n2\n\n";
                break;
            case 2:
                text += "onlyif other\nstatement ok\nCREATE TABLE s" + n + " (a INT)\n\n";
                break;
            default:
                text += "hash-threshold " + n + "\n\nquery T nosort L" + n + "\nSELECT '" + n +
                        "'\n----\n" + n + "\n\nstatment " + n + "\n\n";
        }
    }
    return text;
}

// Everything a load gives, as text, to compare two loads of one script.
std::string describe(const Result<LoadedScript>& got) {
    if (!got) return "error: " + got.error().text();
    std::string d = "records " + std::to_string(got->records) + ", bytes " +
                    std::to_string(got->bytes) + ", trailing " +
                    std::to_string(got->trailingSkips) + "\n";
    for (const RunnableRecord& r : got->toRun)
        d += "run " + std::to_string(r.block.offset) + "+" + std::to_string(r.block.length) +
             " line " + std::to_string(r.blockLine) + " after " + std::to_string(r.skippedBefore) +
             " skipped, threshold " + std::to_string(r.hashThreshold) + ": " +
             got->kept.substr(r.kept, r.block.length) + "\n";
    for (const UnrecognisedBlock& u : got->unrecognised)
        d += "unrecognised " + std::to_string(u.line) + " " + u.firstLine + " before " +
             std::to_string(u.recordsBefore) + "\n";
    for (const std::string& drop : got->dropStatements)
        d += drop + "\n";
    return d;
}

// Where two loads' descriptions part: the line of each where they first differ, or nothing.
// Descriptions of large scripts are too long to print whole.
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

// The records that run, read again from what the loader kept, equal those of a walk over the
// whole text; skipped ones are counted where they stand, and the blocks of no recognised shape
// are listed where they stand.
TEST(Loader, KeepsTheRecordsThatRunAndCountsTheRest) {
    const std::string text = largeScript();
    testing::TempDir dir;
    const std::string p = dir.write("big.test", text);
    auto loaded = loadScript(p, {.findUnrecognised = true});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    auto whole = parseText(p, text);
    ASSERT_TRUE(whole.has_value());
    std::vector<std::string> unrecognised;
    const PassedSink passed = [&](const PassedBlock& b) {
        if (b.kind == PassedBlock::Kind::Unrecognised)
            unrecognised.push_back(std::to_string(b.line) + " " + std::string(b.firstLine));
    };
    ASSERT_TRUE(forEachRecord(
        p, text, [](const Record&) { return true; }, Walk::AllRecords, &passed));
    ASSERT_EQ(loaded->unrecognised.size(), unrecognised.size());
    ASSERT_GT(unrecognised.size(), 100u);
    for (std::size_t i = 0; i < unrecognised.size(); ++i) {
        const UnrecognisedBlock& b = loaded->unrecognised[i];
        EXPECT_EQ(std::to_string(b.line) + " " + b.firstLine, unrecognised[i]);
    }
    EXPECT_EQ(loaded->records, static_cast<std::int64_t>(whole->records().size()));

    BlockReader reader(p);
    std::size_t k = 0;
    std::int64_t skipped = 0;
    for (const Record& want : whole->records()) {
        if (want.skip) {
            ++skipped;
            continue;
        }
        ASSERT_LT(k, loaded->toRun.size());
        const RunnableRecord& r = loaded->toRun[k++];
        EXPECT_EQ(r.skippedBefore, skipped);
        skipped = 0;
        const Record* got =
            reader.read(std::string_view(loaded->kept).substr(r.kept, r.block.length),
                        r.block.offset, r.blockLine);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->line, want.line);
        EXPECT_EQ(got->sql, want.sql);
        EXPECT_EQ(got->connection, want.connection);
        EXPECT_EQ(r.hashThreshold, want.hashThreshold);
        EXPECT_EQ(got->results.offset, want.results.offset);
        EXPECT_TRUE(std::equal(got->expected.begin(), got->expected.end(), want.expected.begin(),
                               want.expected.end()));
    }
    EXPECT_EQ(k, loaded->toRun.size());
    EXPECT_EQ(loaded->trailingSkips, skipped);
    // Tables of skipped statements are dropped too; the whole text only when asked for.
    EXPECT_GT(loaded->dropStatements.size(), 1000u);
    EXPECT_FALSE(loaded->text.kept);
    EXPECT_TRUE(loaded->text.stamp.regular);
    EXPECT_EQ(loaded->text.stamp.size, static_cast<off_t>(text.size()));

    auto kept = loadScript(p, {.keepWhole = true});
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->text.kept);
    EXPECT_EQ(kept->text.whole, text);

    // Walked as two halves of several pieces each, it loads the same.
    EXPECT_EQ(firstDifference(describe(loadScript(p, {.findUnrecognised = true, .splitFrom = 1})),
                              describe(loaded)),
              "");
}

// A script cut in two at any of its empty lines loads as it does in one walk: what a halt,
// a hash-threshold, conditions without a header, skipped records, the tables created, and
// the blocks of no recognised shape pass on across the cut.
TEST(Loader, HalvesWalkedAtOnceGiveWhatOneWalkGives) {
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
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"plain", body + tail},
        {"halted", body + "\nhalt\n\nstatement ok\nCREATE TABLE t9(a INT)\n" + tail},
        {"long line after a halt", body + "\nhalt\n\n" + std::string(kMaxLineBytes + 1, 'x')},
        {"long line", std::string(kMaxLineBytes + 1, 'x') + "\n\n" + body},
        {"no empty line at its end", body + "\n" + tail + "\n\nstatement ok\nSELECT 6"},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        const std::string p = dir.write("cut.test", c.text);
        const std::string want =
            describe(loadScript(p, {.findUnrecognised = true, .splitFrom = UINT64_MAX}));
        int cuts = 0;
        for (std::size_t at = c.text.find("\n\n"); at != std::string::npos;
             at = c.text.find("\n\n", at + 1), ++cuts) {
            SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(at + 2));
            EXPECT_EQ(describe(loadScript(
                          p, {.findUnrecognised = true, .splitFrom = 1, .splitNear = at})),
                      want);
        }
        EXPECT_GT(cuts, 12) << c.name;
    }
}

// The public scripts load the same cut in two at a third and at two thirds of their length.
TEST(Loader, PublicScriptsLoadTheSameInHalves) {
    if (!testing::corpusPresent()) GTEST_SKIP() << testing::kCorpusHelp;
    int scripts = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(testing::corpusPath())) {
        if (entry.path().extension() != ".test") continue;
        const std::string p = entry.path().string();
        SCOPED_TRACE(p);
        const std::string want =
            describe(loadScript(p, {.findUnrecognised = true, .splitFrom = UINT64_MAX}));
        const auto size = static_cast<std::uint64_t>(entry.file_size());
        for (const std::uint64_t near : {size / 3, 2 * size / 3})
            EXPECT_EQ(firstDifference(
                          describe(loadScript(
                              p, {.findUnrecognised = true, .splitFrom = 1, .splitNear = near})),
                          want),
                      "");
        ++scripts;
    }
    EXPECT_GT(scripts, 10);
}

TEST(Loader, ErrorsNameTheOperationAndPath) {
    testing::TempDir dir;
    auto folder = loadScript(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().text(), "read " + dir.path() + ": is a directory");
    auto missing = loadScript(dir.path() + "/x.test");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "open " + dir.path() + "/x.test: no such file or directory");
}

TEST(Loader, LongLinesFailTheWholeScript) {
    testing::TempDir dir;
    std::string text = largeScript().substr(0, 1'040'000);  // the long line spans two pieces
    text += std::string(70'000, 'x') + "\n";
    auto loaded = loadScript(dir.write("long.test", text));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text(), "line scanner: token too long");

    auto zero = loadScript("/dev/zero");  // endless: stops at its first line
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().text(), "line scanner: token too long");
}

// Writes `text` into a fifo from another thread, then keeps it open for `hold`.
std::thread writeFifo(const std::string& fifo, const std::string& text, std::chrono::seconds hold) {
    return std::thread([fifo, text, hold] {
        UniqueFd fd(::open(fifo.c_str(), O_WRONLY));
        for (std::size_t off = 0; off < text.size();) {
            const ssize_t n = ::write(fd.get(), text.data() + off, text.size() - off);
            if (n <= 0) return;  // the reader stopped and closed its end
            off += static_cast<std::size_t>(n);
        }
        std::this_thread::sleep_for(hold);
    });
}

TEST(Loader, PipeStopsAtItsFirstLongLineWithoutWaitingForTheEnd) {
    testing::TempDir dir;
    const std::string fifo = dir.path() + "/p.test";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer = writeFifo(fifo,
                                   "statement ok\nSELECT 1\n\n" + std::string(kMaxLineBytes, 'x') +
                                       "\n" + std::string(kMaxLineBytes + 1, 'y'),
                                   std::chrono::seconds(3));
    const auto start = std::chrono::steady_clock::now();
    auto got = loadScript(fifo);
    const auto took = std::chrono::steady_clock::now() - start;
    writer.join();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), "line scanner: token too long");
    EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(Loader, PipeIsReadToItsEnd) {
    testing::TempDir dir;
    const std::string fifo = dir.path() + "/p.test";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string text;
    for (int i = 0; i < 50'000; ++i)
        text += "statement ok\nSELECT " + std::to_string(i) + "\n\n";
    text += "statement ok\n" + std::string(kMaxLineBytes, 'z');  // the longest last line
    std::thread writer = writeFifo(fifo, text, std::chrono::seconds(0));
    auto got = loadScript(fifo, {.keepWhole = true});
    writer.join();
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->toRun.size(), 50'001u);
    EXPECT_EQ(got->text.whole, text);
    EXPECT_FALSE(got->text.stamp.regular);
}

}  // namespace
}  // namespace slt
