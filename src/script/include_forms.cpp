/*
 * Reads include lines during a block walk. include checks the header, replaces loop values in the
 * path, asks includeTargets for the files and reads each in turn. includeFile reads one file and
 * refuses deep nesting and cycles, comparing files by device and inode. It keeps the text in the
 * store and walks it with a nested BlockWalk built from the outer one. A failure records one error
 * and halts the walk.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "script/block_walk_impl.h"
#include "script/file_bytes.h"
#include "script/include_files.h"

namespace slt {

namespace {

// How deep includes may nest.
constexpr std::size_t kMaxIncludeDepth = 16;

}  // namespace

// "include PATH": the records of every file it names are read in its place.
void BlockWalk::include() {
    // A skipped include is never resolved, so a missing file under a skip raises no error.
    if (skip_) return;
    const std::vector<std::string_view> words = headerWords();
    if (words.size() != 1 || !body_.empty())
        return failInclude("malformed include: want \"include PATH\"");
    std::string written(words[0]);
    // When replacement gives a value, that path is used; otherwise the word as written.
    if (auto v = replaceLoopValues(written, loopValues_)) written = std::move(*v);
    auto files = includeTargets(written, file_, opts_.trusted, opts_.includeRoots);
    if (!files) return failInclude("include " + written + ": " + files.error().text());
    for (const std::string& f : *files) {
        includeFile(f);
        // Stops at the first file that halts or fails, and later matches stay unread.
        if (halted_ || failure_) return;
    }
}

void BlockWalk::includeFile(const std::string& path) {
    const std::string what = "include " + path + ": ";
    // Checked before the file is opened, so a too-deep include reads nothing.
    if (chain_.size() > kMaxIncludeDepth) return failInclude(what + "nested deeper than 16");
    ScriptText text;
    if (auto read = readScriptFile(path, text); !read)
        return failInclude(what + read.error().text());
    // Device and inode catch a cycle reached through another path or a link.
    const std::pair<dev_t, ino_t> id{text.stamp.dev, text.stamp.ino};
    if (std::find(chain_.begin(), chain_.end(), id) != chain_.end())
        return failInclude(what + "include cycle: the file is already being read");
    // The nested walk views the stored path and text, so both go into the store first.
    const std::string_view stored = store_.includedPaths.emplace_back(path);
    text.kept = opts_.keepWhole;
    const ScriptText& kept = store_.included.emplace_back(std::move(text));
    const std::string_view whole = kept.whole;
    out_.included.push_back({stored, id.first, id.second});
    BlockWalk inner(*this, whole, 1);
    inner.sameFile_ = false;
    inner.base_ = whole.data();
    inner.file_ = stored;
    inner.fileText_ = &kept;
    // Records of nested files point back to the outermost include line, which an inner walk passes
    // on.
    inner.includeLine_ = includeLine_ != 0 ? includeLine_ : headerNum_;
    // Substitution starts off in each included file, whatever the including file had set.
    inner.substitute_ = false;
    inner.chain_.push_back(id);
    auto done = walkNested(inner);
    // A failure the inner walk already recorded is kept. Only an unrecorded error gets this file's
    // prefix.
    if (!done && !failure_) failInclude(what + done.error().text());
}

// An include that fails makes the whole script unreadable.
void BlockWalk::failInclude(std::string_view why) {
    // Inside an included file, file_ and headerNum_ are that file's, so the message names the
    // include line where it stands.
    failure_ =
        Error(std::string(file_) + ":" + std::to_string(headerNum_) + ": " + std::string(why));
    halted_ = true;
}

}  // namespace slt
