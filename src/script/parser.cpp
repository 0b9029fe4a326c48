#include "script/parser.h"

#include <span>
#include <string>
#include <vector>

#include "common/text.h"
#include "script/newlines.h"

namespace slt {

Error lineTooLong() {
    return Error("line scanner: token too long");
}

namespace {

struct LineInfo {
    std::string_view text;  // without its line end
    std::int64_t num;
    const char* next;  // where the next line starts: past the line end, or the end of the text
};

// True for a condition line ("skipif " or "onlyif ", any case, once trimmed).
bool conditionKind(std::string_view trimmed, bool& isSkipif) {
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

// Blocks are built line by line and turned into records as soon as they end.
class Reader {
  public:
    Reader(std::string_view path, const char* base, const RecordSink& sink, Walk walk)
        : path_(path), base_(base), sink_(sink), walk_(walk) {}

    // False once reading is over (a halt, or the sink asked to stop).
    bool addLine(std::string_view line, const char* next, std::int64_t num) {
        std::size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size() || static_cast<unsigned char>(line[i]) < 0x21 ||
            static_cast<unsigned char>(line[i]) >= 0x80) {
            // Rare forms of white space: the full rule decides.
            const std::string_view lead = text::trimLeft(line.substr(i));
            if (lead.empty()) return endBlock();
            if (lead[0] == '#') return true;
        } else if (line[i] == '#') {
            return true;  // comment: dropped, does not end the block
        }
        block_.push_back({line, num, next});
        return true;
    }

    void finish() { endBlock(); }

    // Starts over, as at the start of a text.
    void reset() {
        block_.clear();
        skipNext_ = false;
        done_ = false;
    }

  private:
    bool endBlock() {
        if (block_.empty()) return !done_;
        if (!done_) processBlock();
        block_.clear();
        return !done_;
    }

    // The condition lines at the head of the block; returns the index of the first other line.
    std::size_t readConditions() {
        std::size_t i = 0;
        for (; i < block_.size(); ++i) {
            const std::string_view t = text::trim(block_[i].text);
            bool isSkipif = false;
            if (!conditionKind(t, isSkipif)) break;
            const bool thisEngine = text::equalFold(text::trim(t.substr(7)), "ordwyn");
            if (isSkipif ? thisEngine : !thisEngine) skipNext_ = true;
        }
        return i;
    }

    void processBlock() {
        const std::size_t h = readConditions();
        if (h == block_.size()) return;  // conditions only: the decision waits for a header

        const LineInfo& header = block_[h];
        std::size_t pos = 0;
        const std::string_view first = text::nextWord(header.text, pos);
        const std::span<const LineInfo> body(block_.data() + h + 1, block_.size() - h - 1);

        if (first == "halt") {
            // A halt that the conditions skip is passed over like any other skipped header.
            if (!skipNext_) done_ = true;
            skipNext_ = false;
            return;
        }
        Record rec;
        rec.file = path_;
        rec.line = header.num;
        rec.skip = skipNext_;
        rec.block = {offsetOf(block_.front().text.data()),
                     static_cast<std::uint64_t>(block_.back().next - block_.front().text.data())};
        rec.blockLine = block_.front().num;
        rec.results = {rec.block.end(), 0};
        skipNext_ = false;

        sqlLines_.clear();
        expected_.clear();
        if (first == "statement") {
            rec.kind = RecordKind::Statement;
            rec.expectOK = text::nextWord(header.text, pos) == "ok";
            for (const LineInfo& l : body)
                sqlLines_.push_back(l.text);
        } else if (first == "query") {
            rec.kind = RecordKind::Query;
            if (rec.skip && walk_ == Walk::SkippedQueriesBare) {
                // It is a record when its first body line is SQL rather than the separator.
                if (body.empty() || text::trim(body[0].text) == "----") return;
                if (!sink_(rec)) done_ = true;
                return;
            }
            readQuery(rec, header, pos, body);
        } else {
            return;  // a header of no recognised kind: the block is passed over
        }
        rec.sql = joinSql();
        if (text::isBlank(rec.sql)) return;
        rec.expected = expected_;
        if (!sink_(rec)) done_ = true;
    }

    void readQuery(Record& rec, const LineInfo& header, std::size_t pos,
                   std::span<const LineInfo> body) {
        rec.typeStr = upperView(text::nextWord(header.text, pos));
        rec.sortMode = sortModeOf(text::nextWord(header.text, pos));
        rec.label = text::nextWord(header.text, pos);
        for (const LineInfo& l : body) {
            const std::string_view t = text::trim(l.text);
            if (!rec.hasSeparator && t == "----") {
                rec.hasSeparator = true;
                rec.results = {offsetOf(l.next), rec.block.end() - offsetOf(l.next)};
            } else if (rec.hasSeparator) {
                if (t != "----") expected_.push_back(t);  // a later separator is no value
            } else {
                sqlLines_.push_back(l.text);
            }
        }
    }

    std::uint64_t offsetOf(const char* p) const { return static_cast<std::uint64_t>(p - base_); }

    // The type letters upper-cased; a view of the header when they already are.
    std::string_view upperView(std::string_view w) {
        for (char ch : w) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x80 || (c >= 'a' && c <= 'z')) {
                upper_ = text::toUpper(w);
                return upper_;
            }
        }
        return w;
    }

    // SQL lines joined with "\n": a view of the text when the lines stand there that way.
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
            return {sqlLines_.front().data(),
                    static_cast<std::size_t>(last.data() + last.size() - sqlLines_.front().data())};
        }
        joined_.clear();
        for (std::size_t k = 0; k < sqlLines_.size(); ++k) {
            if (k > 0) joined_.push_back('\n');
            joined_.append(sqlLines_[k]);
        }
        return joined_;
    }

    std::string_view path_;
    const char* base_;
    const RecordSink& sink_;
    Walk walk_;
    std::vector<LineInfo> block_;
    std::vector<std::string_view> sqlLines_;
    std::vector<std::string_view> expected_;
    std::string joined_;
    std::string upper_;
    bool skipNext_ = false;
    bool done_ = false;
};

// Feeds the lines of [p, end) to `reader`, numbering them from `firstNum`. Once reading is
// over the rest is still checked for long lines.
Result<void> feedLines(Reader& reader, const char* p, const char* end, std::int64_t firstNum) {
    NewlineFinder newlines(p, end);
    std::int64_t num = firstNum;
    bool reading = true;
    while (p < end) {
        const char* nl = newlines.next();
        const auto len = static_cast<std::size_t>(nl - p);
        if (len > kMaxLineBytes) return std::unexpected(lineTooLong());
        const char* next = nl != end ? nl + 1 : end;
        if (reading) {
            std::string_view line(p, len);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            reading = reader.addLine(line, next, num++);
        }
        p = next;
    }
    if (reading) reader.finish();
    return {};
}

}  // namespace

Result<void> forEachRecord(std::string_view path, std::string_view text, const RecordSink& sink,
                           Walk walk) {
    Reader reader(path, text.data(), sink, walk);
    return feedLines(reader, text.data(), text.data() + text.size(), 1);
}

struct BlockReader::Impl {
    Impl(std::string_view p, std::string_view t)
        : path(p),
          text(t),
          sink([this](const Record& r) {
              current = r;
              found = true;
              return false;
          }),
          reader(p, t.data(), sink, Walk::AllRecords) {}

    std::string_view path;
    std::string_view text;
    RecordSink sink;
    Record current;
    bool found = false;
    Reader reader;  // owns the joined texts of `current`
};

BlockReader::BlockReader(std::string_view path, std::string_view text)
    : impl_(std::make_unique<Impl>(path, text)) {}
BlockReader::BlockReader(BlockReader&&) noexcept = default;
BlockReader::~BlockReader() = default;

const Record* BlockReader::at(ByteSpan block, std::int64_t blockLine) {
    Impl& m = *impl_;
    if (block.offset > m.text.size()) return nullptr;
    const std::string_view bytes = m.text.substr(block.offset, block.length);
    m.found = false;
    m.reader.reset();
    // The text was checked when it was walked first: a long line cannot be met here.
    (void)feedLines(m.reader, bytes.data(), bytes.data() + bytes.size(), blockLine);
    return m.found ? &m.current : nullptr;
}

}  // namespace slt
