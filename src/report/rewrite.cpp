#include "report/rewrite.h"

#include <algorithm>

#include "common/io.h"
#include "common/text.h"
#include "core/value_match.h"

namespace slt {

std::string rewroteLine(std::int64_t records, std::int64_t scripts) {
    return "rewrote: " + std::to_string(records) + " records in " + std::to_string(scripts) +
           " scripts\n";
}

void RewriteSink::recordJudged(const JudgedRecord& r, const Moment&) {
    const Record& rec = r.record;
    const Verdict& v = r.verdict;
    if (v.kind == FailureKind::ErrorMismatch) {
        pending_[r.script.index].push_back(errorEdit(rec, v));
        return;
    }
    // Errors, label comparisons and statements stay as written: the values cannot mend them.
    if (!rec.isQuery() || !v.rendered || !failedOnResults(v)) return;
    ResultEdit e{rec.block,     rec.results, rec.hasSeparator,
                 v.againstHash, v.actual,    rec.hashThreshold};
    e.line = rec.line;
    // Values that change from run to run stay marked as such, and the rest are written out.
    e.verbatim =
        std::find(rec.expected.begin(), rec.expected.end(), kIgnoredValue) != rec.expected.end();
    for (const std::size_t i : v.ignoredAt)
        if (i < e.values.size()) e.values[i] = std::string(kIgnoredValue);
    pending_[r.script.index].push_back(std::move(e));
}

// What failed is replaced, and nothing else: a pattern by the message as a pattern that finds
// it, a message block by the message's lines. A message of several lines cannot stand on the
// header: the pattern gives way to a block.
ResultEdit RewriteSink::errorEdit(const Record& rec, const Verdict& v) {
    const std::string_view message = text::trim(v.actualError);
    const bool lines = message.find_first_of("\r\n") != std::string_view::npos;
    ResultEdit e;
    e.block = rec.block;
    e.results = rec.results;
    e.hasSeparator = rec.hasSeparator;
    e.line = rec.line;
    e.verbatim = true;
    e.message = true;
    e.replacePattern = v.errorPatternFailed;
    e.patternSpan = rec.errorPatternSpan;
    if (v.errorPatternFailed && !lines) e.pattern = literalPattern(message);
    e.replaceResults =
        v.errorMessageFailed || (v.errorPatternFailed && lines && !rec.hasErrorMessage);
    if (e.replaceResults) {
        for (std::size_t at = 0; at <= message.size();) {
            const std::size_t nl = std::min(message.find('\n', at), message.size());
            e.values.emplace_back(message.substr(at, nl - at));
            at = nl + 1;
        }
    }
    return e;
}

void RewriteSink::scriptEnded(const EndedScript& e, const Moment&) {
    const auto it = pending_.find(e.script.index);
    if (it == pending_.end()) return;
    std::vector<ResultEdit> edits = std::move(it->second);
    pending_.erase(it);
    // A script that a failure elsewhere cut short is left as it is.
    if (e.how != ScriptEnd::Finished) return;
    dropUnwritable(e.script, edits);
    if (edits.empty()) return;
    const auto count = static_cast<std::int64_t>(edits.size());

    auto text = newText(e.script, std::move(edits));
    if (!text) {
        refuse(e.script, text.error());
        return;
    }
    const FileStamp& read = e.script.text->stamp;
    auto written = replaceFile(std::string(e.script.path), *e.script.text, *text);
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
    // Written by one name, it would be read (or written) again by another with its new text.
    const auto names = reached_ != nullptr ? reached_->namesOf({read.dev, read.ino})
                                           : std::span<const std::string>();
    if (names.size() > 1) {
        std::string all;
        for (const std::string& name : names)
            all += (all.empty() ? "" : ", ") + name;
        return std::unexpected(Error("reached more than once in this run: " + all));
    }
    if (written_.contains({read.dev, read.ino}))
        return std::unexpected(Error("already rewritten in this run"));
    return applyEdits(script.text->whole, std::move(edits));
}

// Records whose lines would not read back as written are named and left as they are.
void RewriteSink::dropUnwritable(const ScriptRef& script, std::vector<ResultEdit>& edits) {
    if (script.text == nullptr) return;
    const std::string_view text = script.text->whole;
    std::erase_if(edits, [&](const ResultEdit& edit) {
        const std::string why = unwritableLines(edit, lineEndOf(text, edit.block));
        if (why.empty()) return false;
        failed_ = true;
        writeAll(errFd_, "cannot rewrite " + std::string(script.path) + ":" +
                             std::to_string(edit.line) + ": " + why + "\n");
        return true;
    });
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
