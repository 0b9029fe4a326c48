#include "script/cleanup.h"

#include "common/text.h"

namespace slt {

namespace {

// The offset just past the double quote that closes the quoted name opening at `open`, or
// npos when it is never closed. A doubled quote inside the name stands for one quote
// character and does not close it.
std::size_t closingQuoteEnd(std::string_view sql, std::size_t open) {
    for (std::size_t i = open + 1; i < sql.size(); ++i) {
        if (sql[i] != '"') continue;
        if (i + 1 < sql.size() && sql[i + 1] == '"') {
            ++i;
            continue;
        }
        return i + 1;
    }
    return std::string_view::npos;
}

// The name that `word`, a word of `sql`, starts. A quoted name runs to its closing quote,
// blanks and all, and keeps its quotes so that the drop names the very same object. Any
// other name ends before its first "(" (column lists are often written without a blank:
// `t1(a INTEGER)`), and one trailing ";" goes.
std::string_view nameAt(std::string_view sql, std::string_view word) {
    if (word.starts_with('"')) {
        const auto open = static_cast<std::size_t>(word.data() - sql.data());
        const std::size_t end = closingQuoteEnd(sql, open);
        if (end != std::string_view::npos) return sql.substr(open, end - open);
    }
    std::string_view name = word.substr(0, word.find('('));
    if (name.ends_with(';')) name.remove_suffix(1);
    return name;
}

// What a CREATE statement makes: its second word (the kind) and the name it gives; both empty
// for any other text.
struct Created {
    std::string_view kind;
    std::string_view name;
};

Created createdBy(std::string_view sql) {
    // At most six words are ever looked at.
    std::string_view w[6];
    std::size_t n = 0;
    std::size_t pos = 0;
    while (n < 6) {
        const std::string_view word = text::nextWord(sql, pos);
        if (word.empty()) break;
        w[n++] = word;
        if (n == 1 && !text::equalFold(word, "CREATE")) return {};
    }
    // The sixth word when the third is IF and there are more than four words.
    const std::size_t idx = (n > 4 && text::equalFold(w[2], "IF")) ? 5 : 2;
    if (n <= idx) return {};
    return {w[1], nameAt(sql, w[idx])};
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
    const Created c = createdBy(rec.sql);
    if (text::equalFold(c.kind, "TABLE")) take(c.name, tables_, tableSet_);
    if (text::equalFold(c.kind, "VIEW")) take(c.name, views_, viewSet_);
}

std::vector<std::string> CreatedObjects::dropStatements() const {
    // What was built on something else was created after it: a view on a table or on another
    // view, a table whose foreign key references another. Views first, then tables, each
    // kind newest first, let every drop succeed without CASCADE, which could also remove
    // objects that the script did not create.
    std::vector<std::string> out;
    out.reserve(tables_.size() + views_.size());
    for (auto it = views_.rbegin(); it != views_.rend(); ++it)
        out.push_back("DROP VIEW IF EXISTS " + *it);
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it)
        out.push_back("DROP TABLE IF EXISTS " + *it);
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
