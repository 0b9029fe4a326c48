/*
 * Builds the text of pass and failure entries and counts each judged record on the Runner, sending
 * failures to the log or to standard output.
 */
#include "report/outcome.h"

#include "common/io.h"
#include "common/text.h"

namespace slt {

std::string flattenSql(std::string_view sql) {
    std::string s(text::trim(sql));
    for (char& c : s) {
        if (c == '\n') c = ' ';
    }
    // A 130-byte statement keeps its first 117 bytes and gains "...", giving exactly 120.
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

void pass(Runner& r, const Record& rec) {
    ++r.passed;
    if (r.verbose && r.logW) {
        std::string e;
        e.reserve(rec.file.size() + 32);
        e.append("  ok   ")
            .append(rec.file)
            .append(":")
            .append(std::to_string(rec.line))
            .append("\n");
        r.logW->write(e);
    }
}

void fail(Runner& r, const Record& rec, std::string_view message) {
    ++r.failed;
    const std::string e = failureEntry(rec, message);
    if (r.logW) {
        r.logW->write(e);
        // Flushed right away so a failure is in the file even if the run stops before the buffer
        // fills.
        r.logW->flush();
    } else {
        writeAll(r.outFd, e);
    }
}

}  // namespace slt
