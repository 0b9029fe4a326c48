#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/fd.h"

namespace slt {

// A report written whole at the end of the run, into the file its path names (symbolic links
// followed). A regular file (or one yet to be made) is replaced: its temporary file is created
// beside it at start-up, so that a target that cannot be written shows before anything runs;
// at the end the content goes into it and it is renamed over the file, so readers never see
// half a report. The temporary file is removed whenever it was not renamed into place. Any
// other file (a FIFO, a terminal, a device) is never replaced: it is opened when the report
// is written, without waiting for a reader, and written directly.
class StagedFile {
  public:
    // Creates the temporary file (permission 0666 before the umask) beside the file `target`
    // names, unless that file is written directly.
    static Result<StagedFile> create(std::string target);

    StagedFile(StagedFile&& o) noexcept;
    StagedFile& operator=(StagedFile&& o) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    const std::string& target() const { return target_; }
    // Empty when the file is written directly.
    const std::string& tempPath() const { return temp_; }

    // Appends `s` to the temporary file (or the file itself, opened at the first write).
    // After a failure later writes do nothing and commit() reports it.
    void write(std::string_view s);
    // Closes the temporary file and renames it over the target (or closes the file written
    // directly). Once called, the temporary file is gone whatever the outcome.
    Result<void> commit();

  private:
    StagedFile(UniqueFd fd, std::string target, std::string temp, std::string final)
        : fd_(std::move(fd)),
          target_(std::move(target)),
          temp_(std::move(temp)),
          final_(std::move(final)) {}
    void discard();
    bool direct() const { return final_.empty(); }
    // The file the report goes into, as errors name it.
    const std::string& shown() const { return direct() ? target_ : final_; }

    UniqueFd fd_;
    std::string target_;
    std::string temp_;   // empty once renamed or removed, or when written directly
    std::string final_;  // the file renamed over; empty when written directly
    bool committed_ = false;
    std::optional<Error> failure_;  // the first open or write that failed
};

}  // namespace slt
