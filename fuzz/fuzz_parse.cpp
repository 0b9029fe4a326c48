// Fuzz target for the script reader.
//
// The input is a script. It is read every way the program reads scripts: with every record
// kept (every line read), as a run reads it (the records marked skip only counted, the bodies
// of skipped queries passed over by their lines' lead bytes), the latter moved twice, and the
// script loaded from a file (for some inputs, see below); and the clean-up scan over the
// records. All of them must agree, and every span a record reports must lie inside the text
// and inside its block.
//
// Two bytes stand for long runs, so that short inputs reach the limits of the reader: 0x01
// becomes 40000 'x' (two on one line exceed the longest line the reader accepts) and the
// first 0x02 becomes 1100 lines of 1000 'a' (one block of a megabyte).

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "script/cleanup.h"
#include "script/load.h"

namespace {

constexpr std::string_view kPath = "fuzz.test";

[[noreturn]] void fail(const char* what, int line) {
    std::fprintf(stderr, "fuzz_parse.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}

#define CHECK(cond)                         \
    do {                                    \
        if (!(cond)) fail(#cond, __LINE__); \
    } while (0)

// What a record holds, with its texts reduced to their lengths and one hash: records are
// compared many times over, and copying long texts would cost more than reading them.
struct Owned {
    slt::RecordKind kind = slt::RecordKind::Statement;
    slt::SortMode sortMode = slt::SortMode::NoSort;
    bool expectOK = false;
    bool skip = false;
    bool hasSeparator = false;
    std::int64_t line = 0;
    std::int64_t blockLine = 0;
    std::size_t expectedCount = 0;
    std::array<std::uint64_t, 8> sizes{};
    std::size_t textHash = 0;
    bool operator==(const Owned&) const = default;
};

Owned own(const slt::Record& r) {
    Owned o;
    o.kind = r.kind;
    o.sortMode = r.sortMode;
    o.expectOK = r.expectOK;
    o.skip = r.skip;
    o.hasSeparator = r.hasSeparator;
    o.line = r.line;
    o.blockLine = r.blockLine;
    o.expectedCount = r.expected.size();
    o.sizes = {r.typeStr.size(), r.label.size(), r.sql.size(),     r.file.size(),
               r.block.offset,   r.block.length, r.results.offset, r.results.length};
    std::size_t h = 0;
    auto mix = [&h](std::string_view s) {
        h = (h * 1000003) ^ std::hash<std::string_view>{}(s) ^ s.size();
    };
    for (std::string_view s : {r.typeStr, r.label, r.sql, r.file})
        mix(s);
    for (std::string_view e : r.expected)
        mix(e);
    o.textHash = h;
    return o;
}

// Every span lies inside the text; the results inside the block, ending with it.
void checkSpans(const slt::Record& r, std::string_view text) {
    CHECK(r.block.offset <= text.size() && r.block.length <= text.size() - r.block.offset);
    CHECK(r.block.length > 0);
    CHECK(r.blockLine >= 1 && r.blockLine <= r.line);
    if (r.isQuery() && !r.skip) {
        CHECK(r.results.offset >= r.block.offset && r.results.end() == r.block.end());
        if (!r.hasSeparator) CHECK(r.results.length == 0);
        if (r.results.length > 0) CHECK(text[r.results.offset - 1] == '\n');
    }
}

// The script text: the input with the two long-run bytes expanded, within a budget.
std::string expand(std::string_view in) {
    constexpr std::size_t kLongPiece = 40000;
    constexpr std::size_t kLines = 1100;
    constexpr std::size_t kLineBytes = 1000;
    constexpr std::size_t kManyLines = kLines * (kLineBytes + 1);
    constexpr std::size_t kBudget = 3u << 20;
    std::string out;
    out.reserve(in.size());
    std::size_t spent = 0;
    bool manyLinesDone = false;
    for (char c : in) {
        if (c == '\x01' && spent + kLongPiece <= kBudget) {
            out.append(kLongPiece, 'x');
            spent += kLongPiece;
        } else if (c == '\x02' && !manyLinesDone && spent + kManyLines <= kBudget) {
            manyLinesDone = true;
            out.reserve(out.size() + kManyLines + in.size());
            for (std::size_t i = 0; i < kLines; ++i) {
                out.append(kLineBytes, 'a');
                out.push_back('\n');
            }
            spent += kManyLines;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void checkCleanup(std::span<const slt::Record> records) {
    const std::vector<std::string> tables = slt::collectCreatedTables(records);
    const std::vector<std::string> views = slt::collectCreatedViews(records);
    const std::vector<std::string> drops = slt::cleanupStatements(records);
    CHECK(drops.size() == tables.size() + views.size());
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        CHECK(!tables[i].empty());
        CHECK(seen.insert(tables[i]).second);
        // Views first, then tables, each kind newest first.
        CHECK(drops[views.size() + tables.size() - 1 - i] == "DROP TABLE IF EXISTS " + tables[i]);
    }
    seen.clear();
    for (std::size_t i = 0; i < views.size(); ++i) {
        CHECK(!views[i].empty());
        CHECK(seen.insert(views[i]).second);
        CHECK(drops[views.size() - 1 - i] == "DROP VIEW IF EXISTS " + views[i]);
    }
    slt::CreatedObjects one;
    for (const slt::Record& r : records)
        one.add(r);
    CHECK(one.tables() == tables);
    CHECK(one.views() == views);
    CHECK(one.dropStatements() == drops);
}

// A file holding `text`; -1 when none can be made.
int fileWith(std::string_view text) {
    const int fd = memfd_create("fuzz_parse", MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

// The steps of `s` that are records, owned, with each record's skip count before it.
struct Steps {
    std::vector<Owned> records;
    std::vector<std::int64_t> skippedBefore;
    std::vector<std::string_view> unrecognised;  // first lines
};

Steps stepsOf(const slt::LoadedScript& s, std::string_view text) {
    Steps out;
    for (const slt::Step& step : s.steps) {
        const slt::Record& r = step.record;
        CHECK(r.file == kPath);
        CHECK(r.line >= 1);
        if (step.kind != slt::StepKind::Record) {
            CHECK(step.skippedBefore == 0);
            CHECK(!r.header.empty());
            out.unrecognised.push_back(r.header);
            continue;
        }
        CHECK(r.isStatement() != r.isQuery());
        CHECK(!r.sql.empty());
        checkSpans(r, text);
        out.records.push_back(own(r));
        out.skippedBefore.push_back(step.skippedBefore);
    }
    return out;
}

// A run's reading keeps the records of the reading that keeps every record, but for those
// marked skip, which it counts before each record and after the last.
void checkRunReading(const slt::LoadedScript& run, const slt::LoadedScript& all,
                     std::string_view text) {
    const Steps a = stepsOf(all, text);
    const Steps r = stepsOf(run, text);
    CHECK(run.recordCount == all.recordCount);
    CHECK(static_cast<std::size_t>(all.recordCount) == a.records.size());
    CHECK(r.unrecognised == a.unrecognised);
    CHECK(run.dropStatements == all.dropStatements);
    std::size_t k = 0;
    std::int64_t skips = 0;
    for (const Owned& want : a.records) {
        if (want.skip) {
            ++skips;
            continue;
        }
        CHECK(k < r.records.size());
        CHECK(r.skippedBefore[k] == skips);
        CHECK(r.records[k++] == want);
        skips = 0;
    }
    CHECK(k == r.records.size());
    CHECK(run.trailingSkips == skips);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = expand(std::string_view(reinterpret_cast<const char*>(data), size));
    auto all = slt::loadText(kPath, text, {.keepSkipped = true});
    auto run = slt::loadText(kPath, text);
    CHECK(all.has_value() == run.has_value());
    if (!all) {
        CHECK(all.error().text() == run.error().text());
        return 0;
    }
    checkRunReading(*run, *all, text);
    // Moved twice, the records and their texts stay where they are.
    slt::Result<slt::LoadedScript> moved = std::move(*run);
    checkRunReading(*moved, *all, text);
    run = std::move(moved);
    checkRunReading(*run, *all, text);

    // The same script loaded from a file, as a run loads it: long scripts always, the others
    // one time in eight (a file costs more than the rest on short scripts).
    const std::size_t pick = std::hash<std::string>{}(text);
    const bool longScript = text.size() > (64u << 10);
    if (const int fd = longScript || pick % 8 == 0 ? fileWith(text) : -1; fd >= 0) {
        const bool keepWhole = (pick >> 3) % 2 == 0;
        const auto loaded =
            slt::loadScript("/proc/self/fd/" + std::to_string(fd), {.keepWhole = keepWhole});
        ::close(fd);
        CHECK(loaded.has_value());
        CHECK(loaded->text().stamp.regular);
        CHECK(loaded->text().stamp.size == static_cast<off_t>(text.size()));
        CHECK(loaded->text().kept == keepWhole);
        CHECK(loaded->text().whole == text);
        CHECK(loaded->storage->path != kPath);
    }

    const std::vector<slt::Record> records = all->records();
    CHECK(run->dropStatements == slt::cleanupStatements(records));
    checkCleanup(records);
    return 0;
}
