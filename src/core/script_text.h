#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <string_view>

namespace slt {

// What identifies a file's state when it was read: a later write or replacement shows.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    mode_t mode = 0;
    bool regular = false;
};

// A script's whole text, read into memory once.
class ScriptText {
  public:
    ScriptText() = default;
    ScriptText(std::unique_ptr<char[]> data, std::size_t size, FileStamp stamp)
        : data_(std::move(data)), size_(size), stamp_(stamp) {}
    std::string_view bytes() const { return {data_.get(), size_}; }
    const FileStamp& stamp() const { return stamp_; }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    FileStamp stamp_;
};

}  // namespace slt
