#include "report/rewrite.h"

#include "common/io.h"

namespace slt {

std::string rewroteLine(std::int64_t records, std::int64_t scripts) {
    return "rewrote: " + std::to_string(records) + " records in " + std::to_string(scripts) +
           " scripts\n";
}

void RewriteSink::recordJudged(const JudgedRecord& r, const Moment&) {
    // Errors, label comparisons and statements stay as written: the values cannot mend them.
    if (!r.record.isQuery() || !r.verdict.rendered || !failedOnResults(r.verdict)) return;
    if (refusedRecord(r.record)) return;
    pending_[r.script.index].push_back({r.record.block, r.record.results, r.record.hasSeparator,
                                        r.verdict.againstHash, r.verdict.actual,
                                        r.record.hashThreshold});
}

// A record inside a loop (one place, many results) or of an included file is not written: it is
// named on standard error, and the run fails.
bool RewriteSink::refusedRecord(const Record& rec) {
    const bool included = !rec.writtenFile.empty();
    if (!included && rec.loopValues.empty()) return false;
    failed_ = true;
    const std::string place = std::string(included ? rec.writtenFile : rec.file) + ":" +
                              std::to_string(included ? rec.writtenLine : rec.line);
    writeAll(errFd_, "cannot rewrite " + place + ": " +
                         (rec.loopValues.empty()
                              ? "a record of an included file"
                              : "a record inside a loop " + std::string(rec.loopValues)) +
                         " is not written\n");
    return true;
}

void RewriteSink::scriptEnded(const EndedScript& e, const Moment&) {
    const auto it = pending_.find(e.script.index);
    if (it == pending_.end()) return;
    std::vector<ResultEdit> edits = std::move(it->second);
    pending_.erase(it);
    // A script that a failure elsewhere cut short is left as it is.
    if (e.how != ScriptEnd::Finished) return;
    const auto count = static_cast<std::int64_t>(edits.size());

    auto text = newText(e.script, std::move(edits));
    if (!text) {
        refuse(e.script, text.error());
        return;
    }
    const FileStamp& read = e.script.text->stamp;
    auto written = replaceFile(std::string(e.script.path), read, *text);
    if (!written) {
        refuse(e.script, written.error());
        return;
    }
    // The file as it was read (other links may still lead to it) and the one now in its place.
    written_.insert({read.dev, read.ino});
    written_.insert(*written);
    records_ += count;
    ++scripts_;
}

Result<std::string> RewriteSink::newText(const ScriptRef& script,
                                         std::vector<ResultEdit> edits) const {
    if (script.text == nullptr) return std::unexpected(Error("it could not be read"));
    if (!script.text->kept) return std::unexpected(Error("its text was not kept"));
    const FileStamp& read = script.text->stamp;
    if (!read.regular) return std::unexpected(Error("not a regular file"));
    if (written_.contains({read.dev, read.ino}))
        return std::unexpected(Error("already rewritten in this run"));
    return applyEdits(script.text->whole, std::move(edits));
}

void RewriteSink::refuse(const ScriptRef& script, const Error& why) {
    failed_ = true;
    writeAll(errFd_, "cannot rewrite " + std::string(script.path) + ": " + why.text() + "\n");
}

bool RewriteSink::runEnded(const Moment&) {
    if (scripts_ > 0) writeAll(outFd_, rewroteLine(records_, scripts_));
    return !failed_;
}

}  // namespace slt
