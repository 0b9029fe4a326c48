/*
 * Tests for loadScript, which reads a script path into memory together with a stamp describing the
 * file. They cover a multi-megabyte regular file and an empty one, and error texts of the form
 * "operation path: reason". They also cover inputs with no natural end: /dev/zero and FIFOs. For
 * the FIFOs a writer thread feeds the pipe while the test thread loads it. A line longer than
 * kMaxLineBytes must end reading at once, while a last line of exactly kMaxLineBytes with no line
 * feed is accepted.
 */
#include "script/source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/fd.h"
#include "script/parser.h"
#include "support/support.h"

namespace slt {
namespace {

TEST(Source, ReadsTheWholeFile) {
    testing::TempDir dir;
    std::string text;
    // Repeats a three-line record until the text passes 3,000,000 bytes, so the whole-file
    // comparison covers a large input.
    for (int i = 0; text.size() < 3'000'000; ++i)
        text += "statement ok\nINSERT INTO t VALUES(" + std::to_string(i) + ")\n\n";
    const std::string p = dir.write("big.test", text);
    auto got = loadScript(p);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->bytes(), text);
    EXPECT_TRUE(got->stamp().regular);
    // The stamp's size is the byte count as off_t, and a regular file is flagged as such.
    EXPECT_EQ(got->stamp().size, static_cast<off_t>(text.size()));

    auto empty = loadScript(dir.write("empty.test", ""));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->bytes(), "");
}

TEST(Source, ErrorsNameTheOperationAndPath) {
    testing::TempDir dir;
    auto folder = loadScript(dir.path());
    ASSERT_FALSE(folder.has_value());
    // The directory fails at the read step and the missing file at the open step. Each message
    // names that step and the path.
    EXPECT_EQ(folder.error().text(), "read " + dir.path() + ": is a directory");
    auto missing = loadScript(dir.path() + "/x.test");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "open " + dir.path() + "/x.test: no such file or directory");
}

TEST(Source, EndlessDeviceStopsAtTheFirstLongLine) {
    auto zero = loadScript("/dev/zero");
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().text(), "line scanner: token too long");
}

// A pipe whose writer keeps it open after a line that is too long: reading stops there
// instead of waiting for the end.
TEST(Source, PipeStopsAtTheFirstLongLineWithoutWaitingForTheEnd) {
    testing::TempDir dir;
    const std::string fifo = dir.path() + "/p.test";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        UniqueFd fd(::open(fifo.c_str(), O_WRONLY));
        // The first long line is exactly kMaxLineBytes and is allowed. The second is one byte over
        // and has no line feed, so only the length limit can end the read.
        const std::string lines = "statement ok\nSELECT 1\n\n" + std::string(kMaxLineBytes, 'x') +
                                  "\n" + std::string(kMaxLineBytes + 1, 'y');
        for (std::size_t off = 0; off < lines.size();) {
            const ssize_t n = ::write(fd.get(), lines.data() + off, lines.size() - off);
            if (n <= 0) return;  // the reader stopped and closed its end
            off += static_cast<std::size_t>(n);
        }
        // The writer keeps its end open for three seconds after writing. The two-second bound
        // below therefore shows that loadScript stopped at the long line rather than at end of
        // file.
        std::this_thread::sleep_for(std::chrono::seconds(3));
    });
    const auto start = std::chrono::steady_clock::now();
    auto got = loadScript(fifo);
    const auto took = std::chrono::steady_clock::now() - start;
    writer.join();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), "line scanner: token too long");
    EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(Source, PipeIsReadToItsEnd) {
    testing::TempDir dir;
    const std::string fifo = dir.path() + "/p.test";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string text;
    for (int i = 0; i < 20'000; ++i)
        text += "statement ok\nSELECT " + std::to_string(i) + "\n\n";
    text += std::string(kMaxLineBytes, 'z');  // a last line of the longest length, no line feed
    std::thread writer([&] {
        UniqueFd fd(::open(fifo.c_str(), O_WRONLY));
        for (std::size_t off = 0; off < text.size();) {
            const ssize_t n = ::write(fd.get(), text.data() + off, text.size() - off);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    });
    auto got = loadScript(fifo);
    writer.join();
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->bytes(), text);
    // A FIFO is not a regular file, so its stamp says so even though every byte was read.
    EXPECT_FALSE(got->stamp().regular);
}

}  // namespace
}  // namespace slt
