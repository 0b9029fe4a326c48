#pragma once

#include <sys/types.h>

#include <compare>
#include <string>
#include <string_view>

#include "common/error.h"
#include "core/script_text.h"

namespace slt {

// Which file a stamp or a descriptor belongs to.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    auto operator<=>(const FileId&) const = default;
};

// Replaces the file that `path` names, following symbolic links to the file itself, with
// `content`: written to a temporary file in the same folder, given the file's permission bits
// (and, where allowed, its owner and group), then renamed over it, so that a reader sees the
// old text or the new one, never a mix. Refused when the file is no longer the regular file
// `read` describes (another file, or its size or modification time differ). Returns the new
// file's identity.
Result<FileId> replaceFile(const std::string& path, const FileStamp& read,
                           std::string_view content);

}  // namespace slt
