/*
 * Sets up and finishes one report file. create() either chooses direct writing for a special file
 * (no descriptor, no temporary file, empty final path) or opens a new temporary file beside the
 * link-resolved target. write() appends to it and keeps the first failure, and commit() closes it
 * and, when staged, renames it over the target, at most once. discard() runs on destruction and on
 * move assignment, so a temporary file that was never renamed is unlinked, and a move empties the
 * source's temporary path so only one object removes it.
 */
#include "report/staged_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/io.h"

namespace slt {

Result<StagedFile> StagedFile::create(std::string target) {
    if (isSpecialFile(target)) return StagedFile(UniqueFd(), std::move(target), "", "");
    // A symbolic link stays: the file it leads to is the one replaced.
    std::string final = followLinks(target);
    // Named after the file and this process, so that runs side by side do not meet; a
    // leftover of the same name is never reused.
    const std::string stem = final + ".tmp." + std::to_string(::getpid());
    // Tries the stem, then stem.1 up to stem.100: O_EXCL makes a taken name fail with EEXIST,
    // while any other error, or a clash on the last attempt, is returned.
    for (int attempt = 0;; ++attempt) {
        std::string temp = attempt == 0 ? stem : stem + "." + std::to_string(attempt);
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd) {
            return StagedFile(std::move(fd), std::move(target), std::move(temp), std::move(final));
        }
        if (errno != EEXIST || attempt >= 100) {
            return std::unexpected(pathError("open", temp, errno));
        }
    }
}

// The source's temporary path is exchanged for an empty one so its destructor does not unlink the
// file this object now owns.
StagedFile::StagedFile(StagedFile&& o) noexcept
    : fd_(std::move(o.fd_)),
      target_(std::move(o.target_)),
      temp_(std::exchange(o.temp_, std::string())),
      final_(std::move(o.final_)),
      committed_(o.committed_),
      failure_(std::move(o.failure_)) {}

StagedFile& StagedFile::operator=(StagedFile&& o) noexcept {
    if (this != &o) {
        discard();
        fd_ = std::move(o.fd_);
        target_ = std::move(o.target_);
        temp_ = std::exchange(o.temp_, std::string());
        final_ = std::move(o.final_);
        committed_ = o.committed_;
        failure_ = std::move(o.failure_);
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
    if (committed_ || failure_) return;
    // In direct mode nothing is opened at create(): the file is opened here, at the first write.
    if (!fd_ && direct()) {
        auto opened = openSpecialFile(target_);
        if (!opened) {
            failure_ = opened.error();
            return;
        }
        fd_ = std::move(*opened);
    }
    while (!s.empty()) {
        const ssize_t w = ::write(fd_.get(), s.data(), s.size());
        if (w < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so it is reported as EIO.
        if (w <= 0) {
            failure_ = pathError("write", shown(), w < 0 ? errno : EIO);
            return;
        }
        s.remove_prefix(static_cast<std::size_t>(w));
    }
}

Result<void> StagedFile::commit() {
    // The second test refuses a staged file whose temporary file was already renamed or discarded.
    if (committed_ || (!direct() && temp_.empty())) {
        return std::unexpected(Error("report already written"));
    }
    write("");  // a file written directly is opened even for an empty report
    // Set before any failure is examined, so a second commit is refused even after a failed one.
    committed_ = true;
    auto fail = [this](Error why) {
        discard();
        return std::unexpected(std::move(why));
    };
    if (failure_) return fail(*failure_);
    if (::close(fd_.release()) != 0) return fail(pathError("close", shown(), errno));
    if (direct()) return {};
    if (::rename(temp_.c_str(), final_.c_str()) != 0)
        return fail(pathError("rename", final_, errno));
    temp_.clear();
    return {};
}

}  // namespace slt
