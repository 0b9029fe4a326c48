#include "driver/run_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "check/evaluate.h"
#include "report/progress.h"
#include "report/summary.h"
#include "script/cleanup.h"
#include "script/parser.h"

namespace slt {

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

}  // namespace

std::expected<void, Error> runFile(Runner& r, const std::string& path, Clock::time_point start) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(pathError("open", path, errno));
    const FdCloser closer{fd};

    auto script = readScript(path, fd);
    if (!script) return std::unexpected(std::move(script.error()));

    // One walk reads the whole script before anything is sent: it finds what the script
    // creates and keeps the records to run, while records marked skip are only counted
    // (skippedBefore[i] of them come right before kept record i, trailingSkips after the last).
    CreatedObjects created;
    RecordStore toRun(script->text());
    std::vector<std::int64_t> skippedBefore;
    std::int64_t trailingSkips = 0;
    auto readable = forEachRecord(
        path, script->text(),
        [&](const Record& rec) {
            created.add(rec);
            if (rec.skip) {
                ++trailingSkips;
            } else {
                toRun.add(rec);
                skippedBefore.push_back(trailingSkips);
                trailingSkips = 0;
            }
            return true;
        },
        Walk::SkippedQueriesBare);
    if (!readable) return std::unexpected(std::move(readable.error()));

    // Leftovers of an earlier run: answers are ignored, whatever they are.
    for (const std::string& stmt : created.dropStatements()) {
        (void)execQuery(r, stmt);
    }

    LabelCache labelCache;
    const std::int64_t failsBefore = r.failed;
    // With -stop, nothing after the first failure is run or counted as skipped.
    auto stopped = [&r] { return r.stopOnFail && r.failed > 0; };
    bool leftEarly = false;
    const std::vector<Record>& records = toRun.records();
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (stopped()) {
            leftEarly = true;
            break;
        }
        r.skipped += skippedBefore[i];
        runRecord(r, records[i], labelCache);
        printProgress(r, path, start);
    }
    if (!leftEarly && !stopped()) r.skipped += trailingSkips;
    ++r.filesDone;
    printStatusLine(r, path, r.failed - failsBefore);
    return {};
}

}  // namespace slt
