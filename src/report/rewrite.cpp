#include "report/rewrite.h"

#include <algorithm>
#include <optional>

#include "common/io.h"
#include "common/text.h"
#include "core/value_match.h"

namespace slt {

std::string rewroteLine(std::int64_t records, std::int64_t scripts) {
    return "rewrote: " + std::to_string(records) + " records in " + std::to_string(scripts) +
           " scripts\n";
}

void RewriteSink::scriptStarted(const ScriptRef& script, const Moment&) {
    for (const IncludedFile& f : script.included)
        ++includedBy_[{f.dev, f.ino}];
}

void RewriteSink::recordJudged(const JudgedRecord& r, const Moment&) {
    const Record& rec = r.record;
    const Verdict& v = r.verdict;
    std::optional<ResultEdit> edit;
    if (v.kind == FailureKind::ErrorMismatch) {
        edit = errorEdit(rec, v);
    } else if (rec.isQuery() && v.rendered && failedOnResults(v)) {
        // Other errors, label comparisons and statements stay as written: the values cannot
        // mend them.
        edit = valuesEdit(rec, v);
    }
    if (!edit || refusedRecord(rec)) return;
    const ScriptText* in = rec.writtenText;
    if (in == nullptr) {
        pending_[r.script.index].push_back(std::move(*edit));
        return;
    }
    // A record of an included file: its file is written once the run is over, when no other
    // script (and no other "include") reached it.
    edit->line = rec.writtenLine;
    IncludedEdits& file = included_[{r.script.index, {in->stamp.dev, in->stamp.ino}}];
    file.path = rec.writtenFile;
    file.read = in;
    file.edits.push_back(std::move(*edit));
}

// Values that change from run to run stay marked as such, and the rest are written out.
ResultEdit RewriteSink::valuesEdit(const Record& rec, const Verdict& v) {
    ResultEdit e{rec.block,     rec.results, rec.hasSeparator,
                 v.againstHash, v.actual,    rec.hashThreshold};
    e.line = rec.line;
    e.verbatim =
        std::find(rec.expected.begin(), rec.expected.end(), kIgnoredValue) != rec.expected.end();
    for (const std::size_t i : v.ignoredAt)
        if (i < e.values.size()) e.values[i] = std::string(kIgnoredValue);
    return e;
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

// A record inside a loop (one place, many results) is not written: it is named on standard
// error, and the run fails.
bool RewriteSink::refusedRecord(const Record& rec) {
    if (rec.loopValues.empty()) return false;
    failed_ = true;
    const bool included = !rec.writtenFile.empty();
    const std::string place = std::string(included ? rec.writtenFile : rec.file) + ":" +
                              std::to_string(included ? rec.writtenLine : rec.line);
    writeAll(errFd_, "cannot rewrite " + place + ": a record inside a loop " +
                         std::string(rec.loopValues) + " is not written\n");
    return true;
}

void RewriteSink::scriptEnded(const EndedScript& e, const Moment&) {
    // The included files' texts go away with the script: what is to be written is kept.
    for (auto it = included_.lower_bound({e.script.index, {}});
         it != included_.end() && it->first.first == e.script.index;) {
        if (e.how != ScriptEnd::Finished) {
            it = included_.erase(it);
            continue;
        }
        if (it->second.read != nullptr) it->second.kept = *it->second.read;
        it->second.read = nullptr;
        ++it;
    }
    const auto it = pending_.find(e.script.index);
    if (it == pending_.end()) return;
    std::vector<ResultEdit> edits = std::move(it->second);
    pending_.erase(it);
    // A script that a failure elsewhere cut short is left as it is.
    if (e.how != ScriptEnd::Finished) return;
    writeBack(e.script.path, e.script.text, std::move(edits));
}

// Writes the edits into the file at `path`, read as `text`.
void RewriteSink::writeBack(std::string_view path, const ScriptText* text,
                            std::vector<ResultEdit> edits) {
    if (text != nullptr) dropUnwritable(path, *text, edits);
    if (edits.empty()) return;
    const auto count = static_cast<std::int64_t>(edits.size());
    auto content = newText(text, std::move(edits));
    if (!content) {
        refuse(path, content.error());
        return;
    }
    const FileStamp& read = text->stamp;
    auto written = replaceFile(std::string(path), *text, *content);
    if (!written) {
        refuse(path, written.error());
        return;
    }
    // The file as it was read (other links may still lead to it) and the one now in its place.
    written_.insert({read.dev, read.ino});
    written_.insert(*written);
    records_ += count;
    ++scripts_;
}

Result<std::string> RewriteSink::newText(const ScriptText* text,
                                         std::vector<ResultEdit> edits) const {
    if (text == nullptr) return std::unexpected(Error("it could not be read"));
    if (!text->kept) return std::unexpected(Error("its text was not kept"));
    const FileStamp& read = text->stamp;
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
    return applyEdits(text->whole, std::move(edits));
}

// Records whose lines would not read back as written are named and left as they are.
void RewriteSink::dropUnwritable(std::string_view path, const ScriptText& text,
                                 std::vector<ResultEdit>& edits) {
    std::erase_if(edits, [&](const ResultEdit& edit) {
        const std::string why = unwritableLines(edit, lineEndOf(text.whole, edit.block));
        if (why.empty()) return false;
        failed_ = true;
        writeAll(errFd_, "cannot rewrite " + std::string(path) + ":" + std::to_string(edit.line) +
                             ": " + why + "\n");
        return true;
    });
}

void RewriteSink::refuse(std::string_view path, const Error& why) {
    failed_ = true;
    writeAll(errFd_, "cannot rewrite " + std::string(path) + ": " + why.text() + "\n");
}

bool RewriteSink::runEnded(const Moment&) {
    std::set<FileId> named;
    for (auto& [key, file] : included_) {
        if (file.read != nullptr) continue;  // its script never ended
        if (includedBy_[key.second] > 1) {
            if (named.insert(key.second).second)
                refuse(file.path, Error("included more than once in the run"));
            continue;
        }
        writeBack(file.path, &file.kept, std::move(file.edits));
    }
    included_.clear();
    if (scripts_ > 0) writeAll(outFd_, rewroteLine(records_, scripts_));
    return !failed_;
}

}  // namespace slt
