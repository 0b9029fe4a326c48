/*
 * Builds the failure and pass entries of the failure log and the sink that writes them as records
 * are judged. FailureHistory::parse reads back the same "FAIL " prefix, ":<line>: " separator and
 * "     SQL: " line, so these texts and that parser must change together.
 */
#include "report/failure_log.h"

#include "common/io.h"
#include "common/text.h"

namespace slt {

std::string flattenSql(std::string_view sql) {
    std::string s(text::trim(sql));
    for (char& c : s) {
        if (c == '\n') c = ' ';
    }
    // Example: 130 bytes after trimming become the first 117 bytes plus "...", exactly 120 bytes.
    if (s.size() > 120) {
        s.resize(117);
        s += "...";
    }
    return s;
}

std::string failureEntry(const Record& rec, std::string_view message) {
    std::string e;
    e.reserve(rec.file.size() + message.size() + 160);
    e.append("FAIL ").append(rec.file).append(":").append(std::to_string(rec.line)).append(": ");
    e.append(message).append("\n     SQL: ").append(flattenSql(rec.sql)).append("\n");
    return e;
}

std::string passEntry(const Record& rec) {
    std::string e;
    e.reserve(rec.file.size() + 32);
    e.append("  ok   ").append(rec.file).append(":").append(std::to_string(rec.line)).append("\n");
    return e;
}

void FailureLogSink::recordJudged(const JudgedRecord& r, const Moment&) {
    // A pass is written only with verbose and a log, and without a flush, so it can stay buffered
    // while the failures after it are already on disk.
    if (r.verdict.passed) {
        if (verbose_ && log_ != nullptr) log_->write(passEntry(r.record));
        return;
    }
    const std::string e = failureEntry(r.record, r.verdict.message);
    if (log_ != nullptr) {
        log_->write(e);
        log_->flush();
    } else {
        writeAll(outFd_, e);
    }
}

}  // namespace slt
