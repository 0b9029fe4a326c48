/*
 * Tests loadScript, which reads a script from a path into a list of steps, leaving out records
 * marked skip while counting them, and fails with an error that names the operation and the path.
 * The first test loads one large script twice, with and without keepSkipped, and walks both step
 * lists side by side. The rest check that a line over the length limit fails the whole load,
 * whether it comes from a file, from /dev/zero or from a fifo fed by writeFifo on another thread,
 * and that a pipe with no such line is read to its end.
 */
#include "script/load.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/fd.h"
#include "support/parse.h"
#include "support/support.h"

namespace slt {
namespace {

// The records that run, with the records marked skip counted where they stand, are those of
// a reading that keeps every record; the clean-up covers skipped statements too, and the whole
// text is kept with the script.
TEST(Loader, KeepsTheRecordsThatRunAndCountsTheRest) {
    const std::string text = largeTestScript();
    testing::TempDir dir;
    const std::string p = dir.write("big.test", text);
    auto loaded = loadScript(p);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    // With keepSkipped the same file yields every record, the skipped ones too, so this load is
    // the reference the default load is walked against.
    auto all = loadScript(p, {.keepSkipped = true});
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(loaded->recordCount, all->recordCount);

    // k walks the default load's steps; skipped counts the reference records marked skip since the
    // last record the default load kept.
    std::size_t k = 0;
    std::int64_t skipped = 0;
    for (const Step& want : all->steps) {
        if (want.kind == StepKind::Record && want.record.skip) {
            ++skipped;
            continue;
        }
        ASSERT_LT(k, loaded->steps.size());
        const Step& got = loaded->steps[k++];
        ASSERT_EQ(got.kind, want.kind);
        // Steps that are not records are matched only on line and header.
        if (got.kind != StepKind::Record) {
            EXPECT_EQ(got.record.line, want.record.line);
            EXPECT_EQ(got.record.header, want.record.header);
            continue;
        }
        // Each kept record carries the count of skipped records just before it: reference records
        // A, skip, skip, B give B a skippedBefore of 2, and the count then starts again at zero.
        EXPECT_EQ(got.skippedBefore, skipped);
        skipped = 0;
        EXPECT_EQ(got.record.line, want.record.line);
        EXPECT_EQ(got.record.sql, want.record.sql);
        EXPECT_EQ(got.record.connection, want.record.connection);
        EXPECT_EQ(got.record.hashThreshold, want.record.hashThreshold);
        EXPECT_EQ(got.record.results.offset, want.record.results.offset);
        // The four-iterator std::equal also fails when the two lists differ in length.
        EXPECT_TRUE(std::equal(got.record.expected.begin(), got.record.expected.end(),
                               want.record.expected.begin(), want.record.expected.end()));
    }
    EXPECT_EQ(k, loaded->steps.size());
    // Skipped records after the last kept one have no record to carry them, so they must show up
    // as trailingSkips.
    EXPECT_EQ(loaded->trailingSkips, skipped);
    EXPECT_GT(loaded->steps.size(), 1000u);
    EXPECT_GT(loaded->dropStatements.size(), 1000u);
    // Without keepWhole the text is still held whole and stamped with the regular file's size;
    // only the kept flag stays false until keepWhole is set.
    EXPECT_FALSE(loaded->text().kept);
    EXPECT_EQ(loaded->text().whole, text);
    EXPECT_TRUE(loaded->text().stamp.regular);
    EXPECT_EQ(loaded->text().stamp.size, static_cast<off_t>(text.size()));
    auto kept = loadScript(p, {.keepWhole = true});
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->text().kept);
}

TEST(Loader, ErrorsNameTheOperationAndPath) {
    testing::TempDir dir;
    // A directory opens, so it fails at reading; a missing file fails at opening, and each message
    // names the step that failed.
    auto folder = loadScript(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().text(), "read " + dir.path() + ": is a directory");
    auto missing = loadScript(dir.path() + "/x.test");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "open " + dir.path() + "/x.test: no such file or directory");
}

TEST(Loader, LongLinesFailTheWholeScript) {
    testing::TempDir dir;
    // The first 1,040,000 bytes of the large script come before a 70,000-byte line, so the records
    // ahead of the long line do not let the load succeed.
    std::string text = largeTestScript().substr(0, 1'040'000);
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
        // Opening a fifo for writing blocks until a reader opens it, so this waits for loadScript.
        UniqueFd fd(::open(fifo.c_str(), O_WRONLY));
        // A write on a pipe may take fewer bytes than asked, so the loop goes on from the offset
        // reached.
        for (std::size_t off = 0; off < text.size();) {
            const ssize_t n = ::write(fd.get(), text.data() + off, text.size() - off);
            if (n <= 0) return;  // the reader stopped and closed its end
            off += static_cast<std::size_t>(n);
        }
        // Holding the write end open keeps the reader from seeing end of file until hold has
        // passed.
        std::this_thread::sleep_for(hold);
    });
}

TEST(Loader, PipeStopsAtItsFirstLongLineWithoutWaitingForTheEnd) {
    testing::TempDir dir;
    const std::string fifo = dir.path() + "/p.test";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // One statement, then a line of exactly kMaxLineBytes, which is allowed, then a line one byte
    // longer with no line feed.
    std::thread writer = writeFifo(fifo,
                                   "statement ok\nSELECT 1\n\n" + std::string(kMaxLineBytes, 'x') +
                                       "\n" + std::string(kMaxLineBytes + 1, 'y'),
                                   std::chrono::seconds(3));
    const auto start = std::chrono::steady_clock::now();
    auto got = loadScript(fifo);
    const auto took = std::chrono::steady_clock::now() - start;
    // The thread is joined only after timing, so the writer's hold is not counted in took.
    writer.join();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), "line scanner: token too long");
    // The writer holds its end open for 3 seconds, so finishing under 2 shows the loader gave up
    // on the long line without waiting for end of file.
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
    // The count is 50,000 statements plus the last one, whose SQL is the longest allowed line.
    EXPECT_EQ(got->steps.size(), 50'001u);
    EXPECT_EQ(got->text().whole, text);
    // A fifo's stamp is not marked regular.
    EXPECT_FALSE(got->text().stamp.regular);
}

}  // namespace
}  // namespace slt
