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

void StagedFile::write(std::string_view s) {
    if (!fd_ || writeError_ != 0) return;
    while (!s.empty()) {
        const ssize_t w = ::write(fd_.get(), s.data(), s.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            writeError_ = w < 0 ? errno : EIO;
            return;
        }
        s.remove_prefix(static_cast<std::size_t>(w));
    }
}

Result<void> StagedFile::commit() {
    if (temp_.empty() || !fd_) return std::unexpected(Error("report already written"));
    auto fail = [this](std::string_view op, int err) {
        discard();
        return std::unexpected(pathError(op, target_, err));
    };
    if (writeError_ != 0) return fail("write", writeError_);
    if (::close(fd_.release()) != 0) return fail("close", errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail("rename", errno);
    temp_.clear();
    return {};
}

}  // namespace slt
