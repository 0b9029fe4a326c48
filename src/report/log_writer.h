#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/fd.h"

namespace slt {

// A 4096-byte buffered writer over the failure log. A failed write or flush is reported
// once on standard error and fails the run; the bytes it held are dropped and later writes
// go on.
class LogWriter {
  public:
    static constexpr std::size_t kBufferSize = 4096;

    // Creates the file or empties it (read-write, permission 0666 before the umask), symbolic
    // links followed. A file that is not a regular file (a FIFO, a terminal, a device) is
    // opened for writing without waiting: a FIFO that nobody reads is an error.
    static Result<std::unique_ptr<LogWriter>> create(const std::string& path);

    LogWriter(UniqueFd fd, std::string path, int errFd = 2);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void write(std::string_view s);
    void flush();
    // Flushes and closes the file; later calls do nothing.
    void close();
    // True once a write failed.
    bool failed() const { return reported_; }

  private:
    bool writeAllToFile(const char* p, std::size_t n);
    void reportOnce(int err);

    UniqueFd fd_;
    std::string path_;
    int errFd_;
    std::size_t used_ = 0;
    bool reported_ = false;
    char buf_[kBufferSize];
};

}  // namespace slt
