/*
 * Copies the records a walk hands out into storage that outlives the walked text, and reads a
 * whole text into a Script that way. Each non-empty text gets its own string in a deque, and
 * expected lines go into chunks with reserved capacity, so views and spans held by earlier records
 * stay valid.
 */
#include "script/record_store.h"

#include <algorithm>

#include "script/parser.h"

namespace slt {

std::string_view RecordStore::keep(std::string_view s) {
    // An empty text is stored nowhere.
    if (s.empty()) return {};
    return owned_.emplace_back(s);
}

void RecordStore::add(const Record& rec) {
    Record copy = rec;
    copy.typeStr = keep(rec.typeStr);
    copy.label = keep(rec.label);
    copy.sql = keep(rec.sql);
    copy.header = keep(rec.header);
    copy.connection = keep(rec.connection);
    if (!rec.expected.empty()) {
        constexpr std::size_t kChunk = 4096;
        const std::size_t n = rec.expected.size();
        // A chunk with 10 free places cannot take 12 lines: a new one reserves max(4096, n), so
        // pushing never reallocates.
        if (expected_.empty() || expected_.back().capacity() - expected_.back().size() < n) {
            expected_.emplace_back().reserve(std::max(kChunk, n));
        }
        std::vector<std::string_view>& chunk = expected_.back();
        const std::size_t first = chunk.size();
        for (std::string_view e : rec.expected)
            chunk.push_back(keep(e));
        copy.expected = std::span<const std::string_view>(chunk.data() + first, n);
    }
    records_.push_back(copy);
}

Result<Script> parseText(std::string_view path, std::string_view text) {
    Script sc;
    // The path lives on the heap, so moving the Script leaves views of it valid.
    sc.path = std::make_unique<std::string>(path);
    auto done = forEachRecord(*sc.path, text, [&sc](const Record& r) {
        sc.store.add(r);
        return true;
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return sc;
}

}  // namespace slt
