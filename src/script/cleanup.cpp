#include "script/cleanup.h"

#include "common/text.h"

namespace slt {

namespace {

// The name a CREATE <kind> statement gives, or empty.
std::string_view createdName(std::string_view sql, std::string_view kind, bool stripParen) {
    // At most six words are ever looked at.
    std::string_view w[6];
    std::size_t n = 0;
    std::size_t pos = 0;
    while (n < 6) {
        const std::string_view word = text::nextWord(sql, pos);
        if (word.empty()) break;
        w[n++] = word;
    }
    if (n < 3 || !text::equalFold(w[0], "CREATE") || !text::equalFold(w[1], kind)) return {};
    // The sixth word when the third is IF and there are more than four words.
    const std::size_t idx = (text::equalFold(w[2], "IF") && n > 4) ? 5 : 2;
    if (n <= idx) return {};
    std::string_view name = w[idx];
    if (stripParen && name.ends_with('(')) name.remove_suffix(1);
    if (name.ends_with(';')) name.remove_suffix(1);
    return name;
}

}  // namespace

void CreatedObjects::take(std::string_view name, std::deque<std::string>& list,
                          std::unordered_set<std::string_view>& seen) {
    if (name.empty() || seen.contains(name)) return;
    seen.insert(list.emplace_back(name));
}

void CreatedObjects::add(const Record& rec) {
    if (!rec.isStatement()) return;
    // Cheap test first: only texts whose first word starts with C or c can create anything.
    const std::string_view lead = text::trimLeft(rec.sql);
    if (lead.empty() || (lead[0] | 0x20) != 'c') return;
    take(createdName(rec.sql, "TABLE", true), tables_, tableSet_);
    take(createdName(rec.sql, "VIEW", false), views_, viewSet_);
}

std::vector<std::string> CreatedObjects::dropStatements() const {
    std::vector<std::string> out;
    out.reserve(tables_.size() + views_.size());
    for (const std::string& name : tables_)
        out.push_back("DROP TABLE IF EXISTS " + name);
    for (const std::string& name : views_)
        out.push_back("DROP VIEW IF EXISTS " + name);
    return out;
}

namespace {

CreatedObjects scan(std::span<const Record> records) {
    CreatedObjects c;
    for (const Record& r : records)
        c.add(r);
    return c;
}

}  // namespace

std::vector<std::string> collectCreatedTables(std::span<const Record> records) {
    return scan(records).tables();
}

std::vector<std::string> collectCreatedViews(std::span<const Record> records) {
    return scan(records).views();
}

std::vector<std::string> cleanupStatements(std::span<const Record> records) {
    return scan(records).dropStatements();
}

}  // namespace slt
