/*
 * Loads a script from a file or from text already in memory: each entry point puts the path and
 * whole text into the script's storage, then one shared helper walks that text once into steps.
 */
#include "script/load.h"

#include <utility>

#include "script/block_walk.h"
#include "script/file_bytes.h"

namespace slt {

namespace {

Result<LoadedScript> walked(LoadedScript script, const ReadOptions& opts) {
    script.storage->text.kept = opts.keepWhole;
    auto done = walkScript(script.storage->text.whole, opts, script);
    // A failed walk gives only its error; the steps made so far are dropped.
    if (!done) return std::unexpected(std::move(done.error()));
    return script;
}

}  // namespace

std::vector<Record> LoadedScript::records() const {
    std::vector<Record> out;
    // Only steps of the record kind are copied, in order; none gives an empty vector.
    for (const Step& s : steps)
        if (s.kind == StepKind::Record) out.push_back(s.record);
    return out;
}

Result<LoadedScript> loadScript(const std::string& path, const ReadOptions& opts) {
    LoadedScript script;
    script.storage->path = path;
    auto read = readScriptFile(path, script.storage->text, opts.wakeFd);
    if (!read) return std::unexpected(std::move(read.error()));
    return walked(std::move(script), opts);
}

Result<LoadedScript> loadText(std::string_view path, std::string text, const ReadOptions& opts) {
    LoadedScript script;
    script.storage->path = path;
    script.storage->text.whole = std::move(text);
    return walked(std::move(script), opts);
}

}  // namespace slt
