#include "driver/run_file.h"

#include <fcntl.h>
#include <sys/stat.h>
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

    // Regular files are read in pieces and single records read again by offset; anything
    // else (a pipe, a terminal) is read into memory first.
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::string content;
    if (!regular) {
        auto all = readAll(path, fd);
        if (!all) return std::unexpected(std::move(all.error()));
        content = std::move(*all);
    }

    // One walk reads the whole script before anything is sent: it finds what the script
    // creates and notes where the records to run stand, while records marked skip are only
    // counted (skippedBefore[i] of them come right before record i, trailingSkips after the
    // last one).
    CreatedObjects created;
    std::vector<RecordPosition> toRun;
    std::vector<std::int64_t> skippedBefore;
    std::int64_t trailingSkips = 0;
    const PositionedSink plan = [&](const Record& rec, const RecordPosition& pos) {
        created.add(rec);
        if (rec.skip) {
            ++trailingSkips;
        } else {
            toRun.push_back(pos);
            skippedBefore.push_back(trailingSkips);
            trailingSkips = 0;
        }
        return true;
    };
    auto readable = regular
                        ? forEachRecordPositioned(path, fd, plan, Walk::SkippedQueriesBare)
                        : forEachRecordPositioned(path, content, plan, Walk::SkippedQueriesBare);
    if (!readable) return std::unexpected(std::move(readable.error()));

    // Leftovers of an earlier run: answers are ignored, whatever they are.
    for (const std::string& stmt : created.dropStatements()) {
        (void)execQuery(r, stmt);
    }

    LabelCache labelCache;
    const std::int64_t failsBefore = r.failed;
    // With -stop, nothing after the first failure is run or counted as skipped.
    auto stopped = [&r] { return r.stopOnFail && r.failed > 0; };
    RecordReader records = regular ? RecordReader(path, fd) : RecordReader(path, content);
    for (std::size_t i = 0; i < toRun.size(); ++i) {
        if (stopped()) break;
        r.skipped += skippedBefore[i];
        auto rec = records.at(toRun[i]);
        if (!rec) return std::unexpected(std::move(rec.error()));
        if (*rec == nullptr) continue;  // the file changed under us: nothing there any more
        runRecord(r, **rec, labelCache);
        printProgress(r, path, start);
    }
    // The loop only ends early once stopped() holds, and then the skips after it do not count.
    if (!stopped()) r.skipped += trailingSkips;
    ++r.filesDone;
    printStatusLine(r, path, r.failed - failsBefore);
    return {};
}

}  // namespace slt
