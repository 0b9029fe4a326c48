#include "script/parser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/text.h"

namespace slt {

namespace {

struct LineInfo {
    std::string_view text;
    std::int64_t num;
};

struct ExpectedRange {
    std::size_t first;
    std::size_t count;
};

class Reader {
  public:
    Reader(Script& script, std::string_view path) : sc_(script), path_(path) {}

    // Stage 2 and 3 are fed line by line; a block is turned into records as soon as it ends.
    void addLine(std::string_view text, std::int64_t num) {
        if (haltSeen_) return;
        const std::string_view lead = text::trimLeft(text);
        if (lead.empty()) {
            endBlock();
            return;
        }
        if (lead[0] == '#') return;  // comment: dropped, does not end the block
        block_.push_back({text, num});
    }

    void finish() {
        endBlock();
        for (std::size_t i = 0; i < sc_.records.size(); ++i) {
            const ExpectedRange r = ranges_[i];
            sc_.records[i].expected =
                std::span<const std::string_view>(sc_.expectedPool.data() + r.first, r.count);
        }
    }

  private:
    void endBlock() {
        if (block_.empty()) return;
        if (!haltSeen_) processBlock();
        block_.clear();
    }

    static bool conditionKind(std::string_view trimmed, bool& isSkipif) {
        if (trimmed.size() < 7) return false;
        const auto c = static_cast<unsigned char>(trimmed[0]);
        if (c < 0x80 && (c | 0x20) != 's' && (c | 0x20) != 'o') return false;
        if (text::lowerHasPrefix(trimmed, "skipif ")) {
            isSkipif = true;
            return true;
        }
        if (text::lowerHasPrefix(trimmed, "onlyif ")) {
            isSkipif = false;
            return true;
        }
        return false;
    }

    void processBlock() {
        std::size_t i = 0;
        // Condition lines.
        for (; i < block_.size(); ++i) {
            const std::string_view t = text::trim(block_[i].text);
            bool isSkipif = false;
            if (!conditionKind(t, isSkipif)) break;
            const std::string_view engine = text::trim(t.substr(7));
            const bool thisEngine = text::equalFold(engine, "ordwyn");
            if (isSkipif ? thisEngine : !thisEngine) skipNext_ = true;
        }
        if (i == block_.size()) return;  // conditions only: the decision waits for a header

        const LineInfo& header = block_[i];
        std::size_t pos = 0;
        const std::string_view first = text::nextWord(header.text, pos);
        const std::span<const LineInfo> body(block_.data() + i + 1, block_.size() - i - 1);

        if (first == "halt") {
            // A halt that the conditions skip is passed over like any other skipped header.
            if (!skipNext_) haltSeen_ = true;
            skipNext_ = false;
            return;
        }
        Record rec;
        rec.file = path_;
        rec.line = header.num;
        rec.skip = skipNext_;
        skipNext_ = false;

        sqlLines_.clear();
        ExpectedRange range{sc_.expectedPool.size(), 0};
        if (first == "statement") {
            rec.isStatement = true;
            rec.expectOK = text::nextWord(header.text, pos) == "ok";
            for (const LineInfo& l : body)
                sqlLines_.push_back(l.text);
        } else if (first == "query") {
            rec.isQuery = true;
            const std::string_view types = text::nextWord(header.text, pos);
            rec.typeStr = upperView(types);
            const std::string_view sort = text::nextWord(header.text, pos);
            rec.sortMode = sort.empty() ? std::string_view("nosort") : sort;
            rec.label = text::nextWord(header.text, pos);
            bool inResults = false;
            for (const LineInfo& l : body) {
                const std::string_view t = text::trim(l.text);
                if (t == "----") {
                    inResults = true;
                } else if (inResults) {
                    sc_.expectedPool.push_back(t);
                    ++range.count;
                } else {
                    sqlLines_.push_back(l.text);
                }
            }
        } else {
            return;  // a header of no recognised kind: the block is passed over
        }
        rec.sql = joinSql();
        if (text::isBlank(rec.sql)) {
            sc_.expectedPool.resize(range.first);
            return;
        }
        sc_.records.push_back(rec);
        ranges_.push_back(range);
    }

    // The type letters upper-cased; a view of the header when they already are.
    std::string_view upperView(std::string_view w) {
        bool plain = true;
        for (char ch : w) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x80 || (c >= 'a' && c <= 'z')) {
                plain = false;
                break;
            }
        }
        if (plain) return w;
        return sc_.ownedTexts.emplace_back(text::toUpper(w));
    }

    // SQL lines joined with "\n": a view of the file when the lines stand there that way.
    std::string_view joinSql() {
        if (sqlLines_.empty()) return {};
        bool contiguous = true;
        for (std::size_t k = 1; k < sqlLines_.size(); ++k) {
            const std::string_view prev = sqlLines_[k - 1];
            if (sqlLines_[k].data() != prev.data() + prev.size() + 1 ||
                prev.data()[prev.size()] != '\n') {
                contiguous = false;
                break;
            }
        }
        if (contiguous) {
            const std::string_view last = sqlLines_.back();
            return std::string_view(
                sqlLines_.front().data(),
                static_cast<std::size_t>(last.data() + last.size() - sqlLines_.front().data()));
        }
        std::string joined;
        for (std::size_t k = 0; k < sqlLines_.size(); ++k) {
            if (k > 0) joined.push_back('\n');
            joined.append(sqlLines_[k]);
        }
        return sc_.ownedTexts.emplace_back(std::move(joined));
    }

    Script& sc_;
    std::string_view path_;
    std::vector<LineInfo> block_;
    std::vector<std::string_view> sqlLines_;
    std::vector<ExpectedRange> ranges_;
    bool skipNext_ = false;
    bool haltSeen_ = false;
};

Result<Script> parseContent(Script sc, std::size_t size) {
    const std::string_view path = *sc.path;
    Reader reader(sc, path);
    const char* p = sc.content.get();
    const char* const end = p + size;
    std::int64_t num = 0;
    while (p < end) {
        const auto* nl =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* lineEnd = nl != nullptr ? nl : end;
        const auto len = static_cast<std::size_t>(lineEnd - p);
        if (len > kMaxLineBytes) return std::unexpected(Error("line scanner: token too long"));
        std::string_view line(p, len);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++num;
        reader.addLine(line, num);
        p = nl != nullptr ? nl + 1 : end;
    }
    reader.finish();
    return sc;
}

Script newScript(std::string_view path) {
    Script sc;
    sc.path = std::make_unique<std::string>(path);
    return sc;
}

}  // namespace

Result<Script> parseText(std::string_view path, std::string_view text) {
    Script sc = newScript(path);
    sc.content = std::make_unique_for_overwrite<char[]>(text.size() + 1);
    std::memcpy(sc.content.get(), text.data(), text.size());
    return parseContent(std::move(sc), text.size());
}

Result<Script> parseFile(std::string_view path, int fd) {
    Script sc = newScript(path);
    struct stat st {};
    std::size_t cap = 64 * 1024;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        cap = static_cast<std::size_t>(st.st_size) + 1;
    }
    auto buf = std::make_unique_for_overwrite<char[]>(cap);
    std::size_t size = 0;
    for (;;) {
        if (size == cap) {
            const std::size_t newCap = cap * 2;
            auto bigger = std::make_unique_for_overwrite<char[]>(newCap);
            std::memcpy(bigger.get(), buf.get(), size);
            buf = std::move(bigger);
            cap = newCap;
        }
        const ssize_t n = ::read(fd, buf.get() + size, cap - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(pathError("read", path, errno));
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    sc.content = std::move(buf);
    return parseContent(std::move(sc), size);
}

}  // namespace slt
