// Fuzz target for the script reader.
//
// The input is a script. It is read every way the program reads scripts: parseText; one
// positioned walk over the text, every record read again at its position (during the walk
// and afterwards, in reverse order) and kept in a store backed by the text; the
// statements-only and skipped-queries-bare walks; a walk stopped early; the same walks over
// a file (for some inputs, see below); and the clean-up scan over the records. All of them
// must agree.
//
// Two bytes stand for long runs, so that short inputs reach the limits of the reader: 0x01
// becomes 40000 'x' (two on one line exceed the longest line the reader accepts) and the
// first 0x02 becomes 1100 lines of 1000 'a' (one block longer than the piece a file is read
// in). Scripts that long are only checked where their length matters: the walk over the
// text, the walk over a file and everything read from it.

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
#include "script/parser.h"
#include "script/record.h"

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
    bool isStatement = false;
    bool isQuery = false;
    bool expectOK = false;
    bool skip = false;
    std::int64_t line = 0;
    std::size_t expectedCount = 0;
    std::array<std::size_t, 5> sizes{};
    std::size_t textHash = 0;
    bool operator==(const Owned&) const = default;
};

Owned own(const slt::Record& r) {
    Owned o;
    o.isStatement = r.isStatement;
    o.isQuery = r.isQuery;
    o.expectOK = r.expectOK;
    o.skip = r.skip;
    o.line = r.line;
    o.expectedCount = r.expected.size();
    o.sizes = {r.typeStr.size(), r.sortMode.size(), r.label.size(), r.sql.size(), r.file.size()};
    std::size_t h = 0;
    auto mix = [&h](std::string_view s) {
        h = (h * 1000003) ^ std::hash<std::string_view>{}(s) ^ s.size();
    };
    for (std::string_view s : {r.typeStr, r.sortMode, r.label, r.sql, r.file})
        mix(s);
    for (std::string_view e : r.expected)
        mix(e);
    o.textHash = h;
    return o;
}

bool samePos(const slt::RecordPosition& a, const slt::RecordPosition& b) {
    return a.offset == b.offset && a.length == b.length && a.line == b.line &&
           a.skipNext == b.skipNext;
}

struct Walked {
    std::vector<Owned> records;
    std::vector<slt::RecordPosition> positions;
    bool ok = false;
    std::string error;
};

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

// Walks `text` (or the file `fd` when it is not negative) and, on every record, reads it
// again through `reader` when one is given.
Walked walk(std::string_view text, int fd, slt::Walk kind, slt::RecordReader* reader,
            std::size_t stopAfter = SIZE_MAX) {
    Walked w;
    const slt::PositionedSink sink = [&](const slt::Record& r, const slt::RecordPosition& pos) {
        CHECK(r.file == kPath);
        CHECK(r.line >= 1);
        CHECK(pos.line <= r.line);
        CHECK(pos.offset <= text.size() && pos.length <= text.size() - pos.offset);
        CHECK(pos.length > 0);
        CHECK(r.isStatement != r.isQuery);
        w.records.push_back(own(r));
        w.positions.push_back(pos);
        if (reader != nullptr) {
            auto again = reader->at(pos);
            CHECK(again.has_value());
            CHECK(*again != nullptr);
            CHECK(own(**again) == w.records.back());
        }
        return w.records.size() < stopAfter;
    };
    auto done = fd >= 0 ? slt::forEachRecordPositioned(kPath, fd, sink, kind)
                        : slt::forEachRecordPositioned(kPath, text, sink, kind);
    w.ok = done.has_value();
    if (!done) w.error = done.error().text();
    return w;
}

// Reads every record again, last first, through a reader that has not seen the walk.
void rereadBackwards(const Walked& w, slt::RecordReader& reader) {
    for (std::size_t i = w.records.size(); i-- > 0;) {
        auto again = reader.at(w.positions[i]);
        CHECK(again.has_value());
        CHECK(*again != nullptr);
        CHECK(own(**again) == w.records[i]);
    }
}

void checkSameWalk(const Walked& a, const Walked& b) {
    CHECK(a.ok == b.ok);
    CHECK(a.error == b.error);
    CHECK(a.records == b.records);
    CHECK(a.positions.size() == b.positions.size());
    for (std::size_t i = 0; i < a.positions.size(); ++i)
        CHECK(samePos(a.positions[i], b.positions[i]));
}

// The statements-only walk hands out exactly the statement records of the full walk; the
// bare walk hands out the same records, skipped queries with flags and line only.
void checkBareWalk(const Walked& full, const Walked& bare) {
    CHECK(bare.ok == full.ok);
    CHECK(bare.records.size() == full.records.size());
    for (std::size_t i = 0; i < full.records.size(); ++i) {
        const Owned& f = full.records[i];
        const Owned& b = bare.records[i];
        CHECK(samePos(bare.positions[i], full.positions[i]));
        if (f.isQuery && f.skip) {
            slt::Record expect;
            expect.isQuery = true;
            expect.skip = true;
            expect.file = kPath;
            expect.line = f.line;
            CHECK(b == own(expect));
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

// A file holding `text`, positioned at its start; -1 when none can be made.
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
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = expand(std::string_view(reinterpret_cast<const char*>(data), size));
    const bool longScript = text.size() > (64u << 10);

    // The walk; on short scripts every record is read again as it comes and once more
    // afterwards (reading again from a text costs as much as the rest of the text).
    slt::RecordReader reader(kPath, text);
    const Walked full = walk(text, -1, slt::Walk::AllRecords, longScript ? nullptr : &reader);
    const slt::Result<slt::Script> script = slt::parseText(kPath, text);
    checkScript(script, full);

    if (!longScript) {
        slt::RecordReader fresh(kPath, text);
        rereadBackwards(full, fresh);

        // Records kept in a store of their own.
        slt::RecordStore store;
        const slt::PositionedSink keep = [&store](const slt::Record& r,
                                                  const slt::RecordPosition&) {
            store.add(r);
            return true;
        };
        (void)slt::forEachRecordPositioned(kPath, text, keep);
        CHECK(store.size() == full.records.size());
        for (std::size_t i = 0; i < full.records.size(); ++i)
            CHECK(own(store.records()[i]) == full.records[i]);
        slt::RecordStore moved(std::move(store));
        for (std::size_t i = 0; i < full.records.size(); ++i)
            CHECK(own(moved.records()[i]) == full.records[i]);

        checkBareWalk(full, walk(text, -1, slt::Walk::SkippedQueriesBare, nullptr));

        // A walk that the sink ends early sees the same first records and the same outcome.
        if (!full.records.empty()) {
            const std::size_t stop = 1 + static_cast<std::size_t>(data[0]) % full.records.size();
            const Walked part = walk(text, -1, slt::Walk::AllRecords, nullptr, stop);
            CHECK(part.ok == full.ok);
            CHECK(part.records.size() == stop);
            CHECK(std::equal(part.records.begin(), part.records.end(), full.records.begin()));
        }
    }

    // The same script as a file. Each file walk allocates a piece buffer of 1 MiB, which
    // would dominate the run time on short scripts: long ones take this path always, the
    // others one time in eight.
    const bool asFile = longScript || std::hash<std::string>{}(text) % 8 == 0;
    if (const int fd = asFile ? fileWith(text) : -1; fd >= 0) {
        slt::RecordReader fileReader(kPath, fd);
        checkSameWalk(full, walk(text, fd, slt::Walk::AllRecords, &fileReader));
        slt::RecordReader freshFileReader(kPath, fd);
        rereadBackwards(full, freshFileReader);
        CHECK(::lseek(fd, 0, SEEK_SET) == 0);
        checkScript(slt::parseFile(kPath, fd), full);
        ::close(fd);
    }

    if (script) checkCleanup(script->records());
    return 0;
}
