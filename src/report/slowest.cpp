#include "report/slowest.h"

#include <algorithm>

#include "common/io.h"
#include "common/text.h"
#include "report/failure_log.h"
#include "report/format.h"

namespace slt {

namespace {

// True when `a` ranks before `b`: slower, or as slow and judged earlier.
bool slowerFirst(const SlowRecord& a, const SlowRecord& b) {
    if (a.duration != b.duration) return a.duration > b.duration;
    return a.order < b.order;
}

std::string durationOf(const SlowRecord& r) {
    return durationText(roundDuration(r.duration, std::chrono::milliseconds(1)));
}

}  // namespace

std::string slowestText(std::span<const SlowRecord> records) {
    std::vector<std::string> durations;
    std::vector<std::string> places;
    std::size_t durationWidth = 0, placeWidth = 0;
    for (const SlowRecord& r : records) {
        durations.push_back(durationOf(r));
        places.push_back(r.file + ":" + std::to_string(r.line));
        durationWidth = std::max(durationWidth, text::runeCount(durations.back()));
        placeWidth = std::max(placeWidth, text::runeCount(places.back()));
    }
    std::string out = "--- Slowest records ---\n";
    for (std::size_t i = 0; i < records.size(); ++i) {
        text::appendPadded(out, durations[i], durationWidth);
        out += "  ";
        text::appendPadded(out, places[i], placeWidth);
        out += "  ";
        out += records[i].sql;
        out += '\n';
    }
    return out;
}

void SlowestSink::recordJudged(const JudgedRecord& r, const Moment&) {
    const std::uint64_t order = judged_++;
    if (limit_ == 0) return;
    const auto byRank = [](const SlowRecord& a, const SlowRecord& b) { return slowerFirst(a, b); };
    if (heap_.size() == limit_) {
        // Not slower than the fastest kept (a tie keeps the earlier record): nothing to do,
        // and no text to make.
        if (r.duration <= heap_.front().duration) return;
        std::pop_heap(heap_.begin(), heap_.end(), byRank);
        heap_.pop_back();
    }
    // A record of an included file is listed where it is written.
    const Record& rec = r.record;
    const bool included = !rec.writtenFile.empty();
    heap_.push_back({r.duration, order, std::string(included ? rec.writtenFile : rec.file),
                     included ? rec.writtenLine : rec.line, flattenSql(rec.sql)});
    std::push_heap(heap_.begin(), heap_.end(), byRank);
}

std::vector<SlowRecord> SlowestSink::slowest() const {
    std::vector<SlowRecord> out = heap_;
    std::sort(out.begin(), out.end(), slowerFirst);
    return out;
}

bool SlowestSink::runEnded(const Moment&) {
    writeAll(outFd_, slowestText(slowest()));
    return true;
}

}  // namespace slt
