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

    auto script = parseFile(path, fd);
    if (!script) return std::unexpected(std::move(script.error()));

    // Leftovers of an earlier run: answers are ignored, whatever they are.
    for (const std::string& stmt : cleanupStatements(script->records)) {
        (void)execQuery(r, stmt);
    }

    LabelCache labelCache;
    const std::int64_t failsBefore = r.failed;
    for (const Record& rec : script->records) {
        if (r.stopOnFail && r.failed > 0) break;
        if (rec.skip) {
            ++r.skipped;
            continue;
        }
        runRecord(r, rec, labelCache);
        printProgress(r, path, start);
    }
    ++r.filesDone;
    printStatusLine(r, path, r.failed - failsBefore);
    return {};
}

}  // namespace slt
