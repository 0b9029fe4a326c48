#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/rewrite_file.h"
#include "report/rewrite_text.h"
#include "report/sink.h"

namespace slt {

// "rewrote: <records> records in <scripts> scripts\n"
std::string rewroteLine(std::int64_t records, std::int64_t scripts);

// Writes the actual values of the query records that failed on their values, and the actual
// messages of the error records whose error did not fit (-strict), back into their scripts.
// The edits of a script are collected while it runs and applied as soon as it ends, in one
// replacement of the file; a script without such records is not touched. A script that cannot
// be written (not a regular file, changed since it was read, a file that `reached` says the run
// reaches more than once, already rewritten in this run through another name, or a failing
// write) is reported on `errFd` and fails the run. At the end of the run, the "rewrote:" line
// goes to `outFd` when anything was rewritten.
class RewriteSink : public Sink {
  public:
    RewriteSink(int outFd, int errFd, const ReachedFiles* reached = nullptr)
        : outFd_(outFd), errFd_(errFd), reached_(reached) {}

    void scriptStarted(const ScriptRef& script, const Moment& m) override;
    void recordJudged(const JudgedRecord& r, const Moment& m) override;
    void scriptEnded(const EndedScript& e, const Moment& m) override;
    bool runEnded(const Moment& m) override;

  private:
    // The edits of a file that a script includes: its text while the script runs, a copy of
    // it once the script has ended.
    struct IncludedEdits {
        std::string path;
        const ScriptText* read = nullptr;
        ScriptText kept;
        std::vector<ResultEdit> edits;
    };

    // Why the file cannot be written, or its new text.
    Result<std::string> newText(const ScriptText* text, std::vector<ResultEdit> edits) const;
    void writeBack(std::string_view path, const ScriptText* text, std::vector<ResultEdit> edits);
    void dropUnwritable(std::string_view path, const ScriptText& text,
                        std::vector<ResultEdit>& edits);
    void refuse(std::string_view path, const Error& why);
    bool refusedRecord(const Record& rec);
    static ResultEdit valuesEdit(const Record& rec, const Verdict& v);
    static ResultEdit errorEdit(const Record& rec, const Verdict& v);

    int outFd_;
    int errFd_;
    const ReachedFiles* reached_;
    std::map<std::size_t, std::vector<ResultEdit>> pending_;  // by run-list position
    std::set<FileId> written_;  // each rewritten file as it was read and as it is now
    // By run-list position of the including script and the file's identity.
    std::map<std::pair<std::size_t, FileId>, IncludedEdits> included_;
    std::map<FileId, int> includedBy_;  // how often the scripts that ran include each file
    std::int64_t records_ = 0;
    std::int64_t scripts_ = 0;
    bool failed_ = false;
};

}  // namespace slt
