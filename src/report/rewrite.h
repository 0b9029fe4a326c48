#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "report/rewrite_file.h"
#include "report/rewrite_text.h"
#include "report/sink.h"

namespace slt {

// "rewrote: <records> records in <scripts> scripts\n"
std::string rewroteLine(std::int64_t records, std::int64_t scripts);

// Writes the actual values of the query records that failed on their values back into their
// scripts. The edits of a script are collected while it runs and applied as soon as it ends,
// in one replacement of the file; a script without such records is not touched. A script that
// cannot be written (not a regular file, changed since it was read, already rewritten in this
// run through another name, or a failing write) is reported on `errFd` and fails the run.
// At the end of the run, the "rewrote:" line goes to `outFd` when anything was rewritten.
class RewriteSink : public Sink {
  public:
    RewriteSink(int outFd, int errFd) : outFd_(outFd), errFd_(errFd) {}

    void recordJudged(const JudgedRecord& r, const Moment& m) override;
    void scriptEnded(const EndedScript& e, const Moment& m) override;
    bool runEnded(const Moment& m) override;

  private:
    // Why the script cannot be written, or its new text.
    Result<std::string> newText(const ScriptRef& script, std::vector<ResultEdit> edits) const;
    void refuse(const ScriptRef& script, const Error& why);
    bool refusedRecord(const Record& rec);

    int outFd_;
    int errFd_;
    std::map<std::size_t, std::vector<ResultEdit>> pending_;  // by run-list position
    std::set<FileId> written_;  // each rewritten file as it was read and as it is now
    std::int64_t records_ = 0;
    std::int64_t scripts_ = 0;
    bool failed_ = false;
};

}  // namespace slt
