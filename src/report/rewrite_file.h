#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "core/file_id.h"
#include "core/script_text.h"

namespace slt {

// Replaces the file that `path` names, following symbolic links to the file itself, with
// `content`: written to a temporary file in the same folder, given the file's permission bits
// (and, where allowed, its owner and group), then renamed over it, so that a reader sees the
// old text or the new one, never a mix. Refused when the file is no longer the regular file
// `read` describes (another file, or its size or modification time differ), and when, right
// before the rename, it no longer holds exactly the text that was read (`read.whole`): an
// edit that kept the file's size and time is not lost either. Returns the new file's
// identity.
Result<FileId> replaceFile(const std::string& path, const ScriptText& read,
                           std::string_view content);

}  // namespace slt
