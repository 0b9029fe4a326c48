#include "report/log_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/io.h"

namespace slt {

Result<std::unique_ptr<LogWriter>> LogWriter::create(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(pathError("open", path, errno));
    return std::make_unique<LogWriter>(fd, path);
}

LogWriter::LogWriter(int fd, std::string path, int errFd)
    : fd_(fd), path_(std::move(path)), errFd_(errFd) {}

LogWriter::~LogWriter() {
    close();
}

void LogWriter::write(std::string_view s) {
    if (fd_ < 0) return;
    while (s.size() > kBufferSize - used_) {
        if (used_ == 0) {
            // Larger than the whole buffer: straight to the file.
            writeAllToFile(s.data(), s.size());
            return;
        }
        const std::size_t take = kBufferSize - used_;
        std::memcpy(buf_ + used_, s.data(), take);
        used_ += take;
        s.remove_prefix(take);
        flush();
    }
    std::memcpy(buf_ + used_, s.data(), s.size());
    used_ += s.size();
}

void LogWriter::flush() {
    if (fd_ < 0 || used_ == 0) return;
    writeAllToFile(buf_, used_);
    used_ = 0;
}

void LogWriter::close() {
    if (fd_ < 0) return;
    flush();
    ::close(fd_);
    fd_ = -1;
}

bool LogWriter::writeAllToFile(const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            reportOnce(errno);
            return false;
        }
        if (w == 0) {
            reportOnce(EIO);
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void LogWriter::reportOnce(int err) {
    if (reported_) return;
    reported_ = true;
    writeAll(errFd_, "cannot write log file: " + pathError("write", path_, err).text() + "\n");
}

}  // namespace slt
