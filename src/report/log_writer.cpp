/*
 * Buffers text for the failure log in a fixed array and hands it to the file descriptor in full,
 * retrying interrupted writes. write fills the buffer and flushes it each time it is full. close,
 * also run by the destructor, flushes and releases the descriptor, after which write and flush do
 * nothing. Every failed write goes through reportOnce, which prints only the first error to errFd_
 * and sets the flag that failed() reads.
 */
#include "report/log_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/io.h"

namespace slt {

Result<std::unique_ptr<LogWriter>> LogWriter::create(const std::string& path) {
    if (isSpecialFile(path)) {
        auto special = openSpecialFile(path);
        if (!special) return std::unexpected(special.error());
        return std::make_unique<LogWriter>(std::move(*special), path);
    }
    // O_TRUNC empties an existing log, so each run starts from an empty file.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(pathError("open", path, errno));
    return std::make_unique<LogWriter>(std::move(fd), path);
}

LogWriter::LogWriter(UniqueFd fd, std::string path, int errFd)
    : fd_(std::move(fd)), path_(std::move(path)), errFd_(errFd) {}

LogWriter::~LogWriter() {
    close();
}

void LogWriter::write(std::string_view s) {
    if (!fd_) return;
    // With used_ = 4000 and 200 bytes, 96 bytes top up the buffer, it is flushed, and the other
    // 104 bytes stay buffered.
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
    if (!fd_ || used_ == 0) return;
    writeAllToFile(buf_, used_);
    // The buffer is emptied even when the write failed, so those bytes are dropped.
    used_ = 0;
}

void LogWriter::close() {
    if (!fd_) return;
    flush();
    fd_.reset();
}

bool LogWriter::writeAllToFile(const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd_.get(), p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            reportOnce(errno);
            return false;
        }
        // A zero-byte write counts as an I/O error, so the loop cannot spin without progress.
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
