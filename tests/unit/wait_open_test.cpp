// Opening a file for reading without waiting for a FIFO's writer: the wake-up descriptor ends
// the wait for a writer that never comes; a writer that comes, writes and goes is read whole.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "common/wait_open.h"
#include "support/support.h"

namespace slt {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fd, O_CLOEXEC), 0); }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void wake() const { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
};

std::string readAll(int fd) {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

std::string makeFifo(const testing::TempDir& d) {
    const std::string path = d.path() + "/fifo.test";
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
}

TEST(OpenForReading, FifoWithoutWriterWaitsUntilTheWakeDescriptor) {
    testing::TempDir d;
    const std::string path = makeFifo(d);
    Pipe wake;
    auto opened = std::async(std::launch::async, [&] { return openForReading(path, wake.fd[0]); });
    EXPECT_EQ(opened.wait_for(300ms), std::future_status::timeout);
    wake.wake();
    ASSERT_EQ(opened.wait_for(5s), std::future_status::ready);
    const auto fd = opened.get();
    ASSERT_FALSE(fd.has_value());
    EXPECT_EQ(fd.error().text(), "open " + path + ": interrupted system call");
}

TEST(OpenForReading, FifoIsReadWholeOnceItsWriterComesAndGoes) {
    testing::TempDir d;
    const std::string path = makeFifo(d);
    Pipe wake;
    auto opened = std::async(std::launch::async, [&] { return openForReading(path, wake.fd[0]); });
    std::this_thread::sleep_for(100ms);
    // The writer opens after the reader, writes and closes before the reader reads.
    const int w = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    const std::string text = "statement ok\nSELECT 1\n";
    ASSERT_EQ(::write(w, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(w);
    ASSERT_EQ(opened.wait_for(5s), std::future_status::ready);
    auto fd = opened.get();
    ASSERT_TRUE(fd.has_value()) << fd.error().text();
    // Reads block again, as on a descriptor opened the ordinary way.
    EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(readAll(fd->get()), text);
}

TEST(OpenForReading, FilesOpenAtOnceAndErrorsNameThePath) {
    testing::TempDir d;
    const std::string file = d.write("a.test", "query I\nSELECT 1\n----\n1\n");
    Pipe wake;
    wake.wake();  // raised already: a regular file does not wait, so it is opened all the same
    auto fd = openForReading(file, wake.fd[0]);
    ASSERT_TRUE(fd.has_value()) << fd.error().text();
    EXPECT_EQ(readAll(fd->get()), "query I\nSELECT 1\n----\n1\n");

    const auto missing = openForReading(d.path() + "/none.test", -1);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "open " + d.path() + "/none.test: no such file or directory");
}

TEST(WaitReadable, EndsWhenDataComesOrTheWakeDescriptorFirst) {
    Pipe data, wake;
    auto waited =
        std::async(std::launch::async, [&] { return waitReadable(data.fd[0], wake.fd[0]); });
    EXPECT_EQ(waited.wait_for(200ms), std::future_status::timeout);
    wake.wake();
    ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(waited.get());

    Pipe more, never;
    ASSERT_EQ(::write(more.fd[1], "x", 1), 1);
    EXPECT_TRUE(waitReadable(more.fd[0], never.fd[0]));
}

}  // namespace
}  // namespace slt
