#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace slt {

// Longest line a script may hold, in bytes before its line feed.
inline constexpr std::size_t kMaxLineBytes = 65535;

// What identifies a file's state when it was read: a later write or replacement shows.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    mode_t mode = 0;
    bool regular = false;
};

// A script as it was read: the state of its file then, and its whole text when the run keeps
// it (for writing results back into the script).
struct ScriptText {
    FileStamp stamp;
    bool kept = false;
    std::string whole;
};

// A file that a script includes, as it was when read.
struct IncludedFile {
    std::string_view path;
    dev_t dev = 0;
    ino_t ino = 0;
};

}  // namespace slt
