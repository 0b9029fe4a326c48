#include "script/parser.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "common/text.h"

namespace slt {

ScriptText::ScriptText() = default;

ScriptText::ScriptText(ScriptText&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      buffer_(std::move(o.buffer_)),
      mapped_(std::exchange(o.mapped_, nullptr)) {}

ScriptText& ScriptText::operator=(ScriptText&& o) noexcept {
    if (this != &o) {
        if (mapped_ != nullptr) ::munmap(mapped_, size_);
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        buffer_ = std::move(o.buffer_);
        mapped_ = std::exchange(o.mapped_, nullptr);
    }
    return *this;
}

ScriptText::~ScriptText() {
    if (mapped_ != nullptr) ::munmap(mapped_, size_);
}

ScriptText ScriptText::fromString(std::string_view s) {
    ScriptText t;
    t.buffer_ = std::make_unique_for_overwrite<char[]>(s.size() + 1);
    std::memcpy(t.buffer_.get(), s.data(), s.size());
    t.data_ = t.buffer_.get();
    t.size_ = s.size();
    return t;
}

Result<ScriptText> readScript(std::string_view path, int fd) {
    ScriptText t;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Large files are mapped: no copy, and no fresh memory to fill.
    constexpr off_t kMapFrom = 1 << 20;
    if (regular && st.st_size >= kMapFrom && ::lseek(fd, 0, SEEK_CUR) == 0) {
        const auto size = static_cast<std::size_t>(st.st_size);
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p != MAP_FAILED) {
            ::madvise(p, size, MADV_SEQUENTIAL);
            t.mapped_ = p;
            t.data_ = static_cast<const char*>(p);
            t.size_ = size;
            return t;
        }
    }
    std::size_t cap =
        regular && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 64 * 1024;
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
    t.buffer_ = std::move(buf);
    t.data_ = t.buffer_.get();
    t.size_ = size;
    return t;
}

namespace {

struct LineInfo {
    std::string_view text;
    std::int64_t num;
};

// Blocks are built line by line and turned into records as soon as they end.
class Reader {
  public:
    Reader(std::string_view path, const RecordSink& sink, Walk walk)
        : path_(path), sink_(sink), walk_(walk) {}

    // False once reading is over (a halt, or the sink asked to stop).
    bool addLine(std::string_view text, std::int64_t num) {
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
        block_.push_back({text, num});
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
            if (walk_ == Walk::StatementsOnly) return;
            rec.isQuery = true;
            if (rec.skip && walk_ == Walk::SkippedQueriesBare) {
                // It is a record when its first body line is SQL rather than the separator.
                if (body.empty() || text::trim(body[0].text) == "----") return;
                if (!sink_(rec)) done_ = true;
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
        if (!sink_(rec)) done_ = true;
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
    const RecordSink& sink_;
    std::vector<LineInfo> block_;
    std::vector<std::string_view> sqlLines_;
    std::vector<std::string_view> expected_;
    std::string joined_;
    std::string upper_;
    Walk walk_;
    bool skipNext_ = false;
    bool done_ = false;
};

}  // namespace

namespace {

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
            std::memcpy(tail, base_, static_cast<std::size_t>(left));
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

}  // namespace

std::expected<void, Error> forEachRecord(std::string_view path, std::string_view text,
                                         const RecordSink& sink, Walk walk) {
    Reader reader(path, sink, walk);
    const char* p = text.data();
    const char* const end = p + text.size();
    std::int64_t num = 0;
    bool reading = true;
    NewlineFinder newlines(p, end);
    while (p < end) {
        const char* nl = newlines.next();
        const char* lineEnd = nl;
        const auto len = static_cast<std::size_t>(lineEnd - p);
        if (len > kMaxLineBytes) return std::unexpected(Error("line scanner: token too long"));
        if (reading) {
            std::string_view line(p, len);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            ++num;
            // Once reading is over, the rest of the file is still checked for long lines.
            reading = reader.addLine(line, num);
        }
        p = nl != end ? nl + 1 : end;
    }
    if (reading) reader.finish();
    return {};
}

namespace {

// Copies every record into storage of its own.
Result<Script> collect(std::string_view path, std::string_view text) {
    Script sc;
    sc.path = std::make_unique<std::string>(path);
    auto done = forEachRecord(*sc.path, text, [&sc](const Record& r) {
        sc.store.add(r);
        return true;
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return sc;
}

}  // namespace

Result<Script> parseText(std::string_view path, std::string_view text) {
    return collect(path, text);
}

Result<Script> parseFile(std::string_view path, int fd) {
    auto text = readScript(path, fd);
    if (!text) return std::unexpected(std::move(text.error()));
    return collect(path, text->text());
}

}  // namespace slt
