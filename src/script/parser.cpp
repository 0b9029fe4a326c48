#include "script/parser.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <span>
#include <utility>
#include <vector>

#include "common/text.h"

namespace slt {

namespace {

Error tooLong() {
    return Error("line scanner: token too long");
}

// Finds the line feeds of a text in order, 64 bytes at a time: lines are short, so a
// search that starts over at every line costs more than the lines themselves.
class NewlineFinder {
  public:
    NewlineFinder(const char* p, const char* end) : base_(p), end_(end) { load(); }

    // The next line feed, or the end of the text.
    const char* next() {
        while (mask_ == 0) {
            if (end_ - base_ <= 64) return end_;
            base_ += 64;
            load();
        }
        const int i = __builtin_ctzll(mask_);
        mask_ &= mask_ - 1;
        return base_ + i;
    }

  private:
    void load() {
        const auto left = end_ - base_;
        if (left >= 64) {
            mask_ = maskOf(base_);
        } else {
            char tail[64] = {};
            std::memcpy(tail, base_, static_cast<std::size_t>(std::max<std::ptrdiff_t>(left, 0)));
            mask_ = maskOf(tail);
        }
    }

    static std::uint64_t maskOf(const char* p) {
#if defined(__SSE2__)
        const __m128i nl = _mm_set1_epi8('\n');
        std::uint64_t m = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, nl)));
            m |= static_cast<std::uint64_t>(bits) << (16 * k);
        }
        return m;
#else
        std::uint64_t m = 0;
        for (int k = 0; k < 64; ++k)
            m |= static_cast<std::uint64_t>(p[k] == '\n') << k;
        return m;
#endif
    }

    const char* base_;
    const char* end_;
    std::uint64_t mask_ = 0;
};

struct LineInfo {
    std::string_view text;  // without its line end
    std::int64_t num;
    std::size_t rawSize;  // with a carriage return that ended it, if any
};

// Blocks are built line by line and turned into records as soon as they end.
class Reader {
  public:
    Reader(std::string_view path, const PositionedSink& sink, Walk walk)
        : path_(path), sink_(sink), walk_(walk) {}

    // The text being fed starts at `base`, which is byte `offset` of the script.
    void setBase(const char* base, std::uint64_t offset) {
        base_ = base;
        baseOffset_ = offset;
    }

    // The pending block's first line, or null: it must stay in the buffer.
    const char* pendingStart() const {
        return block_.empty() ? nullptr : block_.front().text.data();
    }

    // The buffer's bytes moved from address `from` to `to`; `to` is byte `offset` of the
    // script.
    void moved(std::uintptr_t from, const char* to, std::uint64_t offset) {
        for (LineInfo& l : block_) {
            const auto at = reinterpret_cast<std::uintptr_t>(l.text.data()) - from;
            l.text = std::string_view(to + at, l.text.size());
        }
        setBase(to, offset);
    }

    // Starts over in the middle of a text, with the skip decision pending there.
    void reset(bool skipNext) {
        block_.clear();
        skipNext_ = skipNext;
        done_ = false;
    }

    // False once reading is over (a halt, or the sink asked to stop).
    bool addLine(std::string_view text, std::size_t rawSize, std::int64_t num) {
        std::size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i == text.size() || static_cast<unsigned char>(text[i]) < 0x21 ||
            static_cast<unsigned char>(text[i]) >= 0x80) {
            // Rare forms of white space: the full rule decides.
            const std::string_view lead = text::trimLeft(text.substr(i));
            if (lead.empty()) return endBlock();
            if (lead[0] == '#') return true;
        } else if (text[i] == '#') {
            return true;  // comment: dropped, does not end the block
        }
        if (block_.empty()) {
            blockPos_ = {baseOffset_ + static_cast<std::uint64_t>(text.data() - base_), 0, num,
                         skipNext_};
        }
        block_.push_back({text, num, rawSize});
        return true;
    }

    void finish() { endBlock(); }

  private:
    bool endBlock() {
        if (block_.empty()) return !done_;
        if (!done_) processBlock();
        block_.clear();
        return !done_;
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
            if (!skipNext_) done_ = true;
            skipNext_ = false;
            return;
        }
        Record rec;
        rec.file = path_;
        rec.line = header.num;
        rec.skip = skipNext_;
        skipNext_ = false;

        sqlLines_.clear();
        expected_.clear();
        if (first == "statement") {
            rec.isStatement = true;
            rec.expectOK = text::nextWord(header.text, pos) == "ok";
            for (const LineInfo& l : body)
                sqlLines_.push_back(l.text);
        } else if (first == "query") {
            rec.isQuery = true;
            if (rec.skip && walk_ == Walk::SkippedQueriesBare) {
                // It is a record when its first body line is SQL rather than the separator.
                if (body.empty() || text::trim(body[0].text) == "----") return;
                if (!sink_(rec, positionOfBlock())) done_ = true;
                return;
            }
            rec.typeStr = upperView(text::nextWord(header.text, pos));
            const std::string_view sort = text::nextWord(header.text, pos);
            rec.sortMode = sort.empty() ? std::string_view("nosort") : sort;
            rec.label = text::nextWord(header.text, pos);
            bool inResults = false;
            for (const LineInfo& l : body) {
                const std::string_view t = text::trim(l.text);
                if (t == "----") {
                    inResults = true;
                } else if (inResults) {
                    expected_.push_back(t);
                } else {
                    sqlLines_.push_back(l.text);
                }
            }
        } else {
            return;  // a header of no recognised kind: the block is passed over
        }
        rec.sql = joinSql();
        if (text::isBlank(rec.sql)) return;
        rec.expected = expected_;
        if (!sink_(rec, positionOfBlock())) done_ = true;
    }

    // The current block's position, its length running to the end of its last line.
    RecordPosition positionOfBlock() {
        const LineInfo& last = block_.back();
        blockPos_.length = static_cast<std::uint64_t>(last.text.data() + last.rawSize -
                                                      block_.front().text.data());
        return blockPos_;
    }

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
    const char* base_ = nullptr;
    std::uint64_t baseOffset_ = 0;
    const PositionedSink& sink_;
    RecordPosition blockPos_;
    std::vector<LineInfo> block_;
    std::vector<std::string_view> sqlLines_;
    std::vector<std::string_view> expected_;
    std::string joined_;
    std::string upper_;
    Walk walk_;
    bool skipNext_ = false;
    bool done_ = false;
};

// Feeds lines to a reader from text that arrives piece by piece.
class LineFeeder {
  public:
    explicit LineFeeder(Reader& reader, std::int64_t firstNum = 1)
        : reader_(reader), num_(firstNum - 1) {}

    // Feeds the complete lines of [p, end); with `atEnd`, a last line without a line feed
    // too. Returns where the unfed rest begins, or the error of a line that is too long.
    Result<const char*> feed(const char* p, const char* end, bool atEnd) {
        NewlineFinder newlines(p, end);
        while (p < end) {
            const char* nl = newlines.next();
            if (nl == end && !atEnd) break;
            const auto len = static_cast<std::size_t>(nl - p);
            if (len > kMaxLineBytes) return std::unexpected(tooLong());
            if (reading_) {
                std::string_view line(p, len);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                ++num_;
                // Once reading is over, the rest is still checked for long lines.
                reading_ = reader_.addLine(line, len, num_);
            }
            p = nl != end ? nl + 1 : end;
        }
        if (static_cast<std::size_t>(end - p) > kMaxLineBytes) return std::unexpected(tooLong());
        return p;
    }

    void finish() {
        if (reading_) reader_.finish();
    }

  private:
    Reader& reader_;
    std::int64_t num_;
    bool reading_ = true;
};

// A growable buffer for reading a file piece by piece.
class Buffer {
  public:
    explicit Buffer(std::size_t cap)
        : data_(std::make_unique_for_overwrite<char[]>(cap)), cap_(cap) {}
    char* data() { return data_.get(); }
    std::size_t cap() const { return cap_; }
    void grow(std::size_t used) {
        auto bigger = std::make_unique_for_overwrite<char[]>(cap_ * 2);
        std::memcpy(bigger.get(), data_.get(), used);
        data_ = std::move(bigger);
        cap_ *= 2;
    }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t cap_;
};

// Reads `fd` to its end in pieces, feeding every line to `reader`.
std::expected<void, Error> walkFile(std::string_view path, int fd, Reader& reader) {
    constexpr std::size_t kPiece = 1 << 20;
    Buffer buf(kPiece);
    LineFeeder feeder(reader);
    std::size_t filled = 0;    // bytes in the buffer
    std::size_t fed = 0;       // bytes of it already fed
    std::uint64_t offset = 0;  // script offset of the buffer's first byte
    reader.setBase(buf.data(), offset);
    for (bool atEnd = false; !atEnd;) {
        if (filled == buf.cap()) {
            const auto old = reinterpret_cast<std::uintptr_t>(buf.data());
            buf.grow(filled);
            reader.moved(old, buf.data(), offset);
        }
        const ssize_t n = ::read(fd, buf.data() + filled, buf.cap() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(pathError("read", path, errno));
        }
        atEnd = n == 0;
        filled += static_cast<std::size_t>(n);
        auto rest = feeder.feed(buf.data() + fed, buf.data() + filled, atEnd);
        if (!rest) return std::unexpected(std::move(rest.error()));
        fed = static_cast<std::size_t>(*rest - buf.data());
        // Keep the unfed rest and the lines of a block that has not ended; drop the others.
        const char* pending = reader.pendingStart();
        const std::size_t keep =
            pending != nullptr ? static_cast<std::size_t>(pending - buf.data()) : fed;
        if (keep > 0 && !atEnd) {
            std::memmove(buf.data(), buf.data() + keep, filled - keep);
            filled -= keep;
            fed -= keep;
            offset += keep;
            reader.moved(reinterpret_cast<std::uintptr_t>(buf.data() + keep), buf.data(), offset);
        }
    }
    feeder.finish();
    return {};
}

}  // namespace

std::expected<void, Error> forEachRecordPositioned(std::string_view path, int fd,
                                                   const PositionedSink& sink, Walk walk) {
    Reader reader(path, sink, walk);
    return walkFile(path, fd, reader);
}

std::expected<void, Error> forEachRecordPositioned(std::string_view path, std::string_view text,
                                                   const PositionedSink& sink, Walk walk) {
    Reader reader(path, sink, walk);
    reader.setBase(text.data(), 0);
    LineFeeder feeder(reader);
    auto rest = feeder.feed(text.data(), text.data() + text.size(), true);
    if (!rest) return std::unexpected(std::move(rest.error()));
    feeder.finish();
    return {};
}

std::expected<void, Error> forEachRecord(std::string_view path, std::string_view text,
                                         const RecordSink& sink, Walk walk) {
    const PositionedSink positioned = [&sink](const Record& r, const RecordPosition&) {
        return sink(r);
    };
    return forEachRecordPositioned(path, text, positioned, walk);
}

struct RecordReader::Impl {
    Impl(std::string_view path, int fd, std::string_view text)
        : path(path),
          fd(fd),
          text(text),
          sink([this](const Record& r, const RecordPosition&) {
              current = r;
              found = true;
              return false;
          }),
          reader(path, sink, Walk::AllRecords) {}

    // Reads the record from `block`, the bytes that `pos` gives.
    const Record* readFrom(std::string_view block, const RecordPosition& pos) {
        found = false;
        reader.reset(pos.skipNext);
        reader.setBase(block.data(), pos.offset);
        LineFeeder feeder(reader, pos.line);
        // The text was checked when it was walked first: errors cannot happen here.
        (void)feeder.feed(block.data(), block.data() + block.size(), true);
        feeder.finish();
        return found ? &current : nullptr;
    }

    std::string_view path;
    int fd;
    std::string_view text;
    Record current;
    bool found = false;
    PositionedSink sink;
    Reader reader;
    // Bytes [windowStart, windowStart + windowSize) of the file, read last.
    std::string block;
    std::uint64_t windowStart = 0;
    std::uint64_t windowSize = 0;
};

RecordReader::RecordReader(std::string_view path, int fd)
    : impl_(std::make_unique<Impl>(path, fd, std::string_view())) {}

RecordReader::RecordReader(std::string_view path, std::string_view text)
    : impl_(std::make_unique<Impl>(path, -1, text)) {}

RecordReader::RecordReader(RecordReader&&) noexcept = default;
RecordReader::~RecordReader() = default;

Result<const Record*> RecordReader::at(const RecordPosition& pos) {
    Impl& m = *impl_;
    if (m.fd < 0) {
        if (pos.offset > m.text.size()) return nullptr;
        return m.readFrom(m.text.substr(pos.offset, pos.length), pos);
    }
    // Records are mostly asked for in file order: one read brings in the next ones too.
    const std::uint64_t end = pos.offset + pos.length;
    if (pos.offset < m.windowStart || end > m.windowStart + m.windowSize) {
        constexpr std::uint64_t kWindow = 64 * 1024;
        const std::uint64_t want = std::max(kWindow, pos.length);
        m.block.resize(want);
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(m.fd, m.block.data() + got, want - got,
                                      static_cast<off_t>(pos.offset + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(pathError("read", m.path, errno));
            }
            if (n == 0) break;  // the end of the file
            got += static_cast<std::size_t>(n);
        }
        m.windowStart = pos.offset;
        m.windowSize = got;
    }
    const std::uint64_t from = pos.offset - m.windowStart;
    const std::uint64_t size = std::min<std::uint64_t>(pos.length, m.windowSize - from);
    return m.readFrom(std::string_view(m.block.data() + from, size), pos);
}

Result<std::string> readAll(std::string_view path, int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(pathError("read", path, errno));
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

namespace {

// Copies every record into storage of its own.
template <class Walker>
Result<Script> collect(std::string_view path, Walker walker) {
    Script sc;
    sc.path = std::make_unique<std::string>(path);
    auto done = walker(*sc.path, [&sc](const Record& r, const RecordPosition&) {
        sc.store.add(r);
        return true;
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return sc;
}

}  // namespace

Result<Script> parseText(std::string_view path, std::string_view text) {
    return collect(path, [text](std::string_view p, const PositionedSink& sink) {
        return forEachRecordPositioned(p, text, sink, Walk::AllRecords);
    });
}

Result<Script> parseFile(std::string_view path, int fd) {
    return collect(path, [fd](std::string_view p, const PositionedSink& sink) {
        return forEachRecordPositioned(p, fd, sink, Walk::AllRecords);
    });
}

}  // namespace slt
