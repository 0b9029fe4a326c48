// Fuzz target for the script reader.
//
// The input is a script. It is read every way the program reads scripts: parseText; one walk
// over the text, every record that runs read again from its block (during the walk and
// afterwards, in reverse order) and kept in a store; the skipped-queries-bare walk; a walk
// stopped early; the script loaded from a file in pieces, as a run loads it, with the blocks
// it keeps read again (for some inputs, see below); and the clean-up scan over the records.
// All of them must agree, and every span a record reports must lie inside the text and inside
// its block.
//
// Two bytes stand for long runs, so that short inputs reach the limits of the reader: 0x01
// becomes 40000 'x' (two on one line exceed the longest line the reader accepts) and the
// first 0x02 becomes 1100 lines of 1000 'a' (one block of a megabyte). Scripts that long are
// only checked where their length matters: the walk over the text and the loaded file.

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
#include "script/loader.h"
#include "script/parser.h"
#include "script/record_store.h"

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

// The record of `r`'s block read again from the block's bytes, as a run reads it.
const slt::Record* readAgain(slt::BlockReader& reader, std::string_view text,
                             const slt::Record& r) {
    return reader.read(text.substr(r.block.offset, r.block.length), r.block.offset, r.blockLine);
}

struct Walked {
    std::vector<Owned> records;
    bool ok = false;
    std::string error;
};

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

// Walks `text` and, on every record that runs, reads it again through `reader` when one is
// given.
Walked walk(std::string_view text, slt::Walk kind, slt::BlockReader* reader,
            std::size_t stopAfter = SIZE_MAX) {
    Walked w;
    const slt::RecordSink sink = [&](const slt::Record& r) {
        CHECK(r.file == kPath);
        CHECK(r.line >= 1);
        CHECK(r.isStatement() != r.isQuery());
        checkSpans(r, text);
        w.records.push_back(own(r));
        if (reader != nullptr && !r.skip) {
            const slt::Record* again = readAgain(*reader, text, r);
            CHECK(again != nullptr);
            CHECK(own(*again) == w.records.back());
        }
        return w.records.size() < stopAfter;
    };
    auto done = slt::forEachRecord(kPath, text, sink, kind);
    w.ok = done.has_value();
    if (!done) w.error = done.error().text();
    return w;
}

// Reads every record that runs again, last first, through a reader that has not seen the
// walk.
void rereadBackwards(const slt::Script& script, std::string_view text, slt::BlockReader& reader) {
    const auto& recs = script.records();
    for (std::size_t i = recs.size(); i-- > 0;) {
        if (recs[i].skip) continue;
        const slt::Record* again = readAgain(reader, text, recs[i]);
        CHECK(again != nullptr);
        CHECK(own(*again) == own(recs[i]));
    }
}

// The bare walk hands out the same records, skipped queries with kind, skip, line and block
// only.
void checkBareWalk(const Walked& full, const Walked& bare) {
    CHECK(bare.ok == full.ok);
    CHECK(bare.records.size() == full.records.size());
    for (std::size_t i = 0; i < full.records.size(); ++i) {
        const Owned& f = full.records[i];
        const Owned& b = bare.records[i];
        if (f.kind == slt::RecordKind::Query && f.skip) {
            CHECK(b.kind == f.kind && b.skip && b.line == f.line && b.blockLine == f.blockLine);
            CHECK(b.sizes[4] == f.sizes[4] && b.sizes[5] == f.sizes[5]);
        } else {
            CHECK(b == f);
        }
    }
}

void checkScript(const slt::Result<slt::Script>& script, const Walked& full) {
    CHECK(script.has_value() == full.ok);
    if (!script) {
        CHECK(script.error().text() == full.error);
        return;
    }
    CHECK(script->records().size() == full.records.size());
    for (std::size_t i = 0; i < full.records.size(); ++i)
        CHECK(own(script->records()[i]) == full.records[i]);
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

// A loaded script fails as the walk did; otherwise it keeps exactly the blocks of the records
// that run, each of which reads again as the walk gave it, and counts the records marked skip
// before each and after the last.
void checkLoaded(const slt::Result<slt::LoadedScript>& loaded, bool keepWhole,
                 std::string_view text, const Walked& full) {
    CHECK(loaded.has_value() == full.ok);
    if (!loaded) {
        CHECK(loaded.error().text() == full.error);
        return;
    }
    CHECK(loaded->text.stamp.regular);
    CHECK(loaded->text.stamp.size == static_cast<off_t>(text.size()));
    CHECK(loaded->text.kept == keepWhole);
    CHECK(keepWhole ? loaded->text.whole == text : loaded->text.whole.empty());
    const std::string_view kept = loaded->kept;
    slt::BlockReader reader(kPath);
    std::size_t k = 0;
    std::int64_t skips = 0;
    for (const Owned& want : full.records) {
        if (want.skip) {
            ++skips;
            continue;
        }
        CHECK(k < loaded->toRun.size());
        const slt::RunnableRecord& r = loaded->toRun[k++];
        CHECK(r.skippedBefore == skips);
        skips = 0;
        CHECK(r.block.offset == want.sizes[4] && r.block.length == want.sizes[5]);
        CHECK(r.blockLine == want.blockLine);
        CHECK(r.kept <= kept.size() && r.block.length <= kept.size() - r.kept);
        const std::string_view bytes = kept.substr(r.kept, r.block.length);
        CHECK(bytes == text.substr(r.block.offset, r.block.length));
        const slt::Record* again = reader.read(bytes, r.block.offset, r.blockLine);
        CHECK(again != nullptr);
        CHECK(own(*again) == want);
    }
    CHECK(k == loaded->toRun.size());
    CHECK(loaded->trailingSkips == skips);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = expand(std::string_view(reinterpret_cast<const char*>(data), size));
    const bool longScript = text.size() > (64u << 10);

    // The walk, every record that runs read again as it comes; on short scripts once more
    // afterwards.
    slt::BlockReader reader(kPath);
    const Walked full = walk(text, slt::Walk::AllRecords, &reader);
    slt::Result<slt::Script> script = slt::parseText(kPath, text);
    checkScript(script, full);

    if (!longScript) {
        if (script) {
            slt::BlockReader fresh(kPath);
            rereadBackwards(*script, text, fresh);
            // Moved twice, the records and their texts stay where they are; the checks after
            // this one see the script moved back.
            slt::Result<slt::Script> moved = std::move(*script);
            checkScript(moved, full);
            script = std::move(moved);
            checkScript(script, full);
        }
        checkBareWalk(full, walk(text, slt::Walk::SkippedQueriesBare, nullptr));

        // A walk that the sink ends early sees the same first records and the same outcome.
        if (!full.records.empty()) {
            const std::size_t stop = 1 + static_cast<std::size_t>(data[0]) % full.records.size();
            const Walked part = walk(text, slt::Walk::AllRecords, nullptr, stop);
            CHECK(part.ok == full.ok);
            CHECK(part.records.size() == stop);
            CHECK(std::equal(part.records.begin(), part.records.end(), full.records.begin()));
        }
    }

    // The same script loaded from a file, as a run loads it. Long scripts always, the others
    // one time in eight (a file costs more than the rest on short scripts); the whole text is
    // kept one time in two.
    const std::size_t pick = std::hash<std::string>{}(text);
    if (const int fd = longScript || pick % 8 == 0 ? fileWith(text) : -1; fd >= 0) {
        const bool keepWhole = (pick >> 3) % 2 == 0;
        const auto loaded = slt::loadScript("/proc/self/fd/" + std::to_string(fd),
                                            slt::LoadOptions{.keepWhole = keepWhole});
        ::close(fd);
        checkLoaded(loaded, keepWhole, text, full);
        if (loaded && script)
            CHECK(loaded->dropStatements == slt::cleanupStatements(script->records()));
    }

    if (script) checkCleanup(script->records());
    return 0;
}
