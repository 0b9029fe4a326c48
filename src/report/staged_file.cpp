#include "report/staged_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace slt {

Result<StagedFile> StagedFile::create(std::string target) {
    // Named after the target and this process, so that runs side by side do not meet; a
    // leftover of the same name is never reused.
    const std::string stem = target + ".tmp." + std::to_string(::getpid());
    for (int attempt = 0;; ++attempt) {
        std::string temp = attempt == 0 ? stem : stem + "." + std::to_string(attempt);
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd) return StagedFile(std::move(fd), std::move(target), std::move(temp));
        if (errno != EEXIST || attempt >= 100) {
            return std::unexpected(pathError("open", temp, errno));
        }
    }
}

StagedFile::StagedFile(StagedFile&& o) noexcept
    : fd_(std::move(o.fd_)),
      target_(std::move(o.target_)),
      temp_(std::exchange(o.temp_, std::string())) {}

StagedFile& StagedFile::operator=(StagedFile&& o) noexcept {
    if (this != &o) {
        discard();
        fd_ = std::move(o.fd_);
        target_ = std::move(o.target_);
        temp_ = std::exchange(o.temp_, std::string());
    }
    return *this;
}

StagedFile::~StagedFile() {
    discard();
}

void StagedFile::discard() {
    fd_.reset();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

Result<void> StagedFile::commit(std::string_view content) {
    if (temp_.empty() || !fd_) return std::unexpected(Error("report already written"));
    const char* p = content.data();
    std::size_t n = content.size();
    while (n > 0) {
        const ssize_t w = ::write(fd_.get(), p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            const int err = w < 0 ? errno : EIO;
            discard();
            return std::unexpected(pathError("write", target_, err));
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    if (::close(fd_.release()) != 0) {
        const int err = errno;
        discard();
        return std::unexpected(pathError("close", target_, err));
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        discard();
        return std::unexpected(pathError("rename", target_, err));
    }
    temp_.clear();
    return {};
}

}  // namespace slt
