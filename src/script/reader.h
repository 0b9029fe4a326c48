#pragma once

// The reader's machinery, shared by the walk over a text in memory, the walk over a file read
// in pieces, and the reading of single blocks again.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "script/walk.h"

namespace slt {

// Builds blocks line by line and turns each into a record as soon as it ends. Condition and
// "connection" lines and the header are looked at as they arrive, so the lines of a query that
// is skipped are only passed over in a walk that wants such records bare. Blocks that yield no
// record go to `passed` when it is given.
class Reader {
  public:
    Reader(std::string_view path, const RecordSink& sink, Walk walk,
           const PassedSink* passed = nullptr)
        : path_(path), sink_(sink), walk_(walk), passed_(passed) {}

    // The lines fed next lie in memory starting at `base`, which is byte `offset` of the
    // script: spans are counted from there.
    void setBase(const char* base, std::uint64_t offset) {
        base_ = base;
        baseOffset_ = offset;
    }

    // The first byte of the block being built, which must stay where it is; null when none.
    const char* pendingStart() const { return inBlock_ ? blockStart_ : nullptr; }

    // The memory holding the pending block moved by `delta` bytes; the new base is byte
    // `offset` of the script.
    void moved(std::ptrdiff_t delta, const char* base, std::uint64_t offset);

    // Starts over, as at the start of a text.
    void reset();

    // What the blocks read so far pass on to the blocks after them.
    struct Carried {
        std::int64_t threshold = 0;  // the hash-threshold in force
        bool skipNext = false;       // conditions without a header of their own ask for a skip
        bool done = false;           // the reading is over
    };
    Carried carried() const { return {threshold_, skipNext_, done_}; }
    // Goes on, between blocks, as if blocks that left `c` had just been read.
    void resume(const Carried& c) {
        threshold_ = c.threshold;
        skipNext_ = c.skipNext;
        done_ = c.done;
    }

    // `line` without its line end; `next` is where the following line starts. False once
    // reading is over (a halt, or the sink asked to stop). Called for every line of every
    // script: the common cases are decided here, the rest out of line.
    bool addLine(std::string_view line, const char* next, std::int64_t num) {
        std::size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const auto c = i < line.size() ? static_cast<unsigned char>(line[i]) : 0;
        if (c == '#') return true;  // comment: dropped, does not end the block
        if (c < 0x21 || c >= 0x80) return addUnusualLine(line, i, next, num);
        placeLine(line, next, num);
        return true;
    }
    void finish() { endBlock(); }

    // True while the lines that come matter only when they end the block: the body of a
    // skipped query past its first line. A line led by printable ASCII other than '#' then
    // changes nothing but where the block ends, which `skimmedTo` tells for a run of such
    // lines.
    bool skimming() const { return phase_ == Phase::Skimmed && sawBody_; }
    void skimmedTo(const char* next) { lastNext_ = next; }

  private:
    struct LineInfo {
        std::string_view text;
        std::int64_t num;
        const char* next;
    };
    // Where the block being built is: at its condition lines, past a header whose body lines
    // are kept, or past the header of a skipped query whose body is only passed over.
    enum class Phase { Head, Body, Skimmed };

    bool addUnusualLine(std::string_view line, std::size_t i, const char* next, std::int64_t num);
    // A line of the block being built, by where the block stands.
    [[gnu::always_inline]] void placeLine(std::string_view line, const char* next,
                                          std::int64_t num) {
        lastNext_ = next;
        switch (phase_) {
            case Phase::Body:
                lines_.push_back({line, num, next});
                return;
            case Phase::Skimmed:
                if (!sawBody_) skimBody(line);
                return;
            case Phase::Head:
                break;
        }
        headLine(line, num);
    }
    void headLine(std::string_view line, std::int64_t num);
    bool connectionLine(std::string_view trimmed);
    void skimBody(std::string_view line);
    bool endBlock();
    void processBlock();
    void headOnlyBlock();
    bool directive(std::string_view first, std::size_t pos, bool skip);
    void passOver(PassedBlock::Kind kind);
    void placeRecord(Record& rec, bool skip) const;
    Record blockRecord(bool skip) const;
    void emitBare(RecordKind kind);
    void readQuery(Record& rec, std::span<const LineInfo> body);
    std::uint64_t offsetOf(const char* p) const {
        return baseOffset_ + static_cast<std::uint64_t>(p - base_);
    }
    std::string_view upperView(std::string_view w);
    std::string_view joinSql();

    std::string_view path_;
    const RecordSink& sink_;
    Walk walk_;
    const PassedSink* passed_;
    const char* base_ = nullptr;
    std::uint64_t baseOffset_ = 0;

    // The block being built.
    bool inBlock_ = false;
    Phase phase_ = Phase::Head;
    const char* blockStart_ = nullptr;
    const char* lastNext_ = nullptr;  // the end of its last line, line end included
    std::int64_t blockLine_ = 0;
    std::string_view blockFirst_;  // its first line
    std::string_view connection_;  // the name of its last "connection" line
    bool sawConnection_ = false;
    std::int64_t headerNum_ = 0;
    std::string_view headerText_;
    bool sawBody_ = false;         // skimmed: a body line came
    bool bodyIsSql_ = false;       // skimmed: the first body line is not the separator
    std::vector<LineInfo> lines_;  // body lines, kept in the Body phase

    Record bare_;  // the record of every skipped query read bare
    std::vector<std::string_view> sqlLines_;
    std::vector<std::string_view> expected_;
    std::string joined_;
    std::string upper_;
    bool skipNext_ = false;
    std::int64_t threshold_ = 0;  // the last "hash-threshold" read
    bool done_ = false;
};

// Splits text that may arrive piece by piece into lines for a reader, numbering them, and
// checks every line against kMaxLineBytes, also once the reader is done.
class LineFeeder {
  public:
    explicit LineFeeder(Reader& reader, std::int64_t firstNum = 1)
        : reader_(reader), num_(firstNum) {}

    // Feeds the complete lines of [p, end) and, with `atEnd`, a last line without a line
    // feed. Returns where the unfed rest begins, or the error of a line that is too long.
    Result<const char*> feed(const char* p, const char* end, bool atEnd);
    void finish() {
        if (reading_) reader_.finish();
    }
    std::int64_t nextNum() const { return num_; }  // the number the next line gets

  private:
    Reader& reader_;
    std::int64_t num_;
    bool reading_ = true;
};

}  // namespace slt
