#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/fd.h"

namespace slt {

// A report written whole at the end of the run. Its temporary file is created beside the
// target at start-up, so that a target that cannot be written shows before anything runs;
// at the end the content goes into it and it is renamed over the target, so readers never
// see half a report. The temporary file is removed whenever it was not renamed into place.
class StagedFile {
  public:
    // Creates the temporary file (permission 0666 before the umask) beside `target`.
    static Result<StagedFile> create(std::string target);

    StagedFile(StagedFile&& o) noexcept;
    StagedFile& operator=(StagedFile&& o) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    const std::string& target() const { return target_; }
    const std::string& tempPath() const { return temp_; }

    // Appends `s` to the temporary file. After a failure later writes do nothing and commit()
    // reports it.
    void write(std::string_view s);
    // Closes the temporary file and renames it over the target. Once called, the temporary
    // file is gone whatever the outcome.
    Result<void> commit();

  private:
    StagedFile(UniqueFd fd, std::string target, std::string temp)
        : fd_(std::move(fd)), target_(std::move(target)), temp_(std::move(temp)) {}
    void discard();

    UniqueFd fd_;
    std::string target_;
    std::string temp_;  // empty once renamed or removed
    int writeError_ = 0;
};

}  // namespace slt
