#include "script/cleanup.h"

#include <unordered_set>

#include "common/text.h"

namespace slt {

namespace {

std::vector<std::string_view> collectCreated(std::span<const Record> records, std::string_view kind,
                                             bool stripParen) {
    std::vector<std::string_view> names;
    std::unordered_set<std::string_view> taken;
    for (const Record& rec : records) {
        if (!rec.isStatement) continue;
        // At most six words are ever looked at.
        std::string_view w[6];
        std::size_t n = 0;
        std::size_t pos = 0;
        while (n < 6) {
            const std::string_view word = text::nextWord(rec.sql, pos);
            if (word.empty()) break;
            w[n++] = word;
        }
        if (n < 3 || !text::equalFold(w[0], "CREATE") || !text::equalFold(w[1], kind)) continue;
        // The sixth word when the third is IF and there are more than four words.
        const std::size_t idx = (text::equalFold(w[2], "IF") && n > 4) ? 5 : 2;
        if (n <= idx) continue;
        std::string_view name = w[idx];
        if (stripParen && name.ends_with('(')) name.remove_suffix(1);
        if (name.ends_with(';')) name.remove_suffix(1);
        if (name.empty() || !taken.insert(name).second) continue;
        names.push_back(name);
    }
    return names;
}

}  // namespace

std::vector<std::string_view> collectCreatedTables(std::span<const Record> records) {
    return collectCreated(records, "TABLE", true);
}

std::vector<std::string_view> collectCreatedViews(std::span<const Record> records) {
    return collectCreated(records, "VIEW", false);
}

std::vector<std::string> cleanupStatements(std::span<const Record> records) {
    std::vector<std::string> out;
    for (std::string_view name : collectCreatedTables(records)) {
        out.push_back(std::string("DROP TABLE IF EXISTS ").append(name));
    }
    for (std::string_view name : collectCreatedViews(records)) {
        out.push_back(std::string("DROP VIEW IF EXISTS ").append(name));
    }
    return out;
}

}  // namespace slt
