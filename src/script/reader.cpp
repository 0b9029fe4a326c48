#include "script/reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <optional>
#include <span>

#include "common/text.h"
#include "script/newlines.h"

namespace slt {

namespace {

// The eight bytes at `p` as one number, in memory order.
std::uint64_t load8(const char* p) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
    return w;
}

// Up to eight bytes as load8 reads them.
constexpr std::uint64_t packed(std::string_view s) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<std::uint64_t>(static_cast<unsigned char>(s[i]));
        w |= std::endian::native == std::endian::little ? b << (8 * i) : b << (8 * (7 - i));
    }
    return w;
}

constexpr std::uint64_t kSeven = packed("\xff\xff\xff\xff\xff\xff\xff");
constexpr std::uint64_t kLowerSix = packed("\x20\x20\x20\x20\x20\x20");
constexpr std::uint64_t kHighBits = packed("\x80\x80\x80\x80\x80\x80\x80");
constexpr std::uint64_t kSkipif = packed("skipif ");
constexpr std::uint64_t kOnlyif = packed("onlyif ");

// True for a condition line ("skipif " or "onlyif ", any case, once trimmed).
bool conditionKind(std::string_view trimmed, bool& isSkipif) {
    // A trimmed line ends in something other than white space: a condition has more than
    // its seven bytes.
    if (trimmed.size() < 8) return false;
    // Seven ASCII bytes (the common case) compare at once, the six letters in lower case: a
    // byte that ORed with 0x20 gives a lower-case letter is that letter in either case.
    const std::uint64_t w = load8(trimmed.data()) & kSeven;
    const std::uint64_t folded = w | kLowerSix;
    if (folded == kSkipif || folded == kOnlyif) {
        isSkipif = folded == kSkipif;
        return true;
    }
    if ((w & kHighBits) == 0) return false;
    // Other characters may lower-case to ASCII letters: the full rule decides.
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

// True when the first word of `line` is exactly `word`.
bool firstWordIs(std::string_view line, std::string_view word) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    const std::string_view rest = line.substr(i);
    if (!rest.starts_with(word)) return false;
    if (rest.size() == word.size()) return true;
    const auto after = static_cast<unsigned char>(rest[word.size()]);
    if (after == ' ' || after == '\t') return true;
    if (after > ' ' && after < 0x80) return false;
    std::size_t pos = 0;  // another form of white space, or none: the full rule decides
    return text::nextWord(line, pos) == word;
}

// A shifted view.
std::string_view movedView(std::string_view v, std::ptrdiff_t delta) {
    return v.data() == nullptr ? v : std::string_view(v.data() + delta, v.size());
}

// The whole of `w` as a decimal integer (optional minus sign), or none.
std::optional<std::int64_t> integerWord(std::string_view w) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), n);
    if (ec != std::errc() || end != w.data() + w.size()) return std::nullopt;
    return n;
}

}  // namespace

Error lineTooLong() {
    return Error("line scanner: token too long");
}

void Reader::moved(std::ptrdiff_t delta, const char* base, std::uint64_t offset) {
    for (LineInfo& l : lines_) {
        l.text = std::string_view(l.text.data() + delta, l.text.size());
        l.next += delta;
    }
    if (inBlock_) {
        blockStart_ += delta;
        lastNext_ += delta;
        headerText_ = movedView(headerText_, delta);
        blockFirst_ = movedView(blockFirst_, delta);
        connection_ = movedView(connection_, delta);
    }
    setBase(base, offset);
}

void Reader::reset() {
    inBlock_ = false;
    phase_ = Phase::Head;
    lines_.clear();
    connection_ = {};
    sawConnection_ = false;
    skipNext_ = false;
    threshold_ = 0;
    done_ = false;
}

bool Reader::addUnusualLine(std::string_view line, std::size_t i, const char* next,
                            std::int64_t num) {
    // Empty, or led by a rare form of white space: the full rule decides.
    const std::string_view lead = text::trimLeft(line.substr(i));
    if (lead.empty()) return endBlock();
    if (lead[0] == '#') return true;
    placeLine(line, next, num);
    return true;
}

// A line at the head of a block: a condition line, or the header.
void Reader::headLine(std::string_view line, std::int64_t num) {
    if (!inBlock_) {
        inBlock_ = true;
        blockStart_ = line.data();
        blockLine_ = num;
        blockFirst_ = line;
    }
    const std::string_view t = text::trim(line);
    bool isSkipif = false;
    if (conditionKind(t, isSkipif)) {
        const std::string_view engine = text::trim(t.substr(7));
        const bool thisEngine = text::is(engine, "ordwyn") || text::equalFold(engine, "ordwyn");
        if (isSkipif ? thisEngine : !thisEngine) skipNext_ = true;
        return;
    }
    // Most heads are not "connection" lines: told apart here, without a call.
    if (t.size() >= 12 && t[0] == 'c' && connectionLine(t)) return;
    headerText_ = line;
    headerNum_ = num;
    const bool skimmed =
        skipNext_ && walk_ == Walk::SkippedQueriesBare && firstWordIs(line, "query");
    phase_ = skimmed ? Phase::Skimmed : Phase::Body;
    sawBody_ = false;
}

// "connection NAME": the keyword and exactly one word. Any other line that starts with the
// keyword is a header, of no recognised kind.
bool Reader::connectionLine(std::string_view trimmed) {
    if (!trimmed.starts_with("connection")) return false;
    std::size_t pos = 0;
    if (text::nextWord(trimmed, pos) != "connection") return false;
    const std::string_view name = text::nextWord(trimmed, pos);
    if (name.empty() || !text::nextWord(trimmed, pos).empty()) return false;
    connection_ = name;
    sawConnection_ = true;
    return true;
}

void Reader::skimBody(std::string_view line) {
    sawBody_ = true;
    bodyIsSql_ = !text::is(text::trim(line), "----");
}

bool Reader::endBlock() {
    if (!inBlock_) return !done_;
    if (!done_) processBlock();
    inBlock_ = false;
    phase_ = Phase::Head;
    lines_.clear();
    if (sawConnection_) {
        connection_ = {};
        sawConnection_ = false;
    }
    return !done_;
}

void Reader::passOver(PassedBlock::Kind kind) {
    if (passed_ != nullptr) (*passed_)({kind, blockFirst_, blockLine_});
}

// Gives `rec` what every record of the block being built has: its place, its threshold and
// whether it is marked skip.
void Reader::placeRecord(Record& rec, bool skip) const {
    rec.file = path_;
    rec.line = headerNum_;
    rec.hashThreshold = threshold_;
    rec.skip = skip;
    rec.block = {offsetOf(blockStart_), static_cast<std::uint64_t>(lastNext_ - blockStart_)};
    rec.blockLine = blockLine_;
    rec.results = {rec.block.end(), 0};
}

Record Reader::blockRecord(bool skip) const {
    Record rec;
    placeRecord(rec, skip);
    return rec;
}

// A skipped query handed out with its kind, flags, line and spans only. One record serves
// them all: nothing else of it is ever written.
void Reader::emitBare(RecordKind kind) {
    placeRecord(bare_, true);
    bare_.kind = kind;
    if (!sink_(bare_)) done_ = true;
}

// A block of condition and "connection" lines only. Conditions alone hand their decision to
// the next header; a "connection" line without a header makes the block one of no recognised
// kind, which clears the decision like any header does, and its name goes nowhere.
void Reader::headOnlyBlock() {
    if (sawConnection_) {
        skipNext_ = false;
        passOver(PassedBlock::Kind::Unrecognised);
        return;
    }
    passOver(skipNext_ ? PassedBlock::Kind::Skipped : PassedBlock::Kind::Unrecognised);
}

// A header that makes no record, other than "statement" and "query": "halt", which ends the
// reading, and "hash-threshold N", which sets the threshold of the records after it. False
// for a header of no recognised kind.
bool Reader::directive(std::string_view first, std::size_t pos, bool skip) {
    if (first == "halt") {
        // A halt that the conditions skip is passed over like any other skipped header.
        if (!skip) done_ = true;
        return true;
    }
    if (first != "hash-threshold") return false;
    const auto n = integerWord(text::nextWord(headerText_, pos));
    if (!n) return false;
    if (!skip) threshold_ = std::max<std::int64_t>(*n, 0);
    return true;
}

void Reader::processBlock() {
    if (phase_ == Phase::Head) return headOnlyBlock();
    const bool skip = skipNext_;
    skipNext_ = false;
    const auto passedKind = skip ? PassedBlock::Kind::Skipped : PassedBlock::Kind::Unrecognised;
    if (phase_ == Phase::Skimmed) {
        // It is a record when its first body line is SQL rather than the separator.
        if (sawBody_ && bodyIsSql_) return emitBare(RecordKind::Query);
        return passOver(PassedBlock::Kind::Skipped);
    }
    std::size_t pos = 0;
    const std::string_view first = text::nextWord(headerText_, pos);
    Record rec = blockRecord(skip);
    rec.header = headerText_;
    rec.connection = connection_;

    sqlLines_.clear();
    expected_.clear();
    if (text::is(first, "statement")) {
        rec.kind = RecordKind::Statement;
        rec.expectOK = text::is(text::nextWord(headerText_, pos), "ok");
        for (const LineInfo& l : lines_)
            sqlLines_.push_back(l.text);
    } else if (text::is(first, "query")) {
        rec.kind = RecordKind::Query;
        rec.typeStr = upperView(text::nextWord(headerText_, pos));
        rec.sortMode = sortModeOf(text::nextWord(headerText_, pos));
        rec.label = text::nextWord(headerText_, pos);
        readQuery(rec, lines_);
    } else {
        const bool known = directive(first, pos, skip);
        return passOver(known && !skip ? PassedBlock::Kind::Directive : passedKind);
    }
    rec.sql = joinSql();
    if (text::isBlank(rec.sql)) return passOver(passedKind);  // a header without SQL lines
    rec.expected = expected_;
    if (!sink_(rec)) done_ = true;
}

void Reader::readQuery(Record& rec, std::span<const LineInfo> body) {
    for (const LineInfo& l : body) {
        const std::string_view t = text::trim(l.text);
        if (!rec.hasSeparator && text::is(t, "----")) {
            rec.hasSeparator = true;
            rec.results = {offsetOf(l.next), rec.block.end() - offsetOf(l.next)};
        } else if (rec.hasSeparator) {
            if (!text::is(t, "----")) expected_.push_back(t);  // a later separator is no value
        } else {
            sqlLines_.push_back(l.text);
        }
    }
}

std::string_view Reader::upperView(std::string_view w) {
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
std::string_view Reader::joinSql() {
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

Result<const char*> LineFeeder::feed(const char* p, const char* end, bool atEnd) {
    NewlineFinder newlines(p, end);
    std::int64_t num = num_;
    bool reading = reading_;
    bool skimming = reading && reader_.skimming();
    while (p < end) {
        if (skimming) {
            // Most lines of a script that is mostly skipped: only where they end counts.
            const OrdinaryRun run = newlines.skipOrdinary(p, kMaxLineBytes);
            if (run.tooLong) return std::unexpected(lineTooLong());
            if (run.end != p) {
                num += run.lines;
                p = run.end;
                reader_.skimmedTo(p);
                if (p == end) break;
            }
        }
        const char* nl = newlines.next();
        if (nl == end && !atEnd) break;
        const auto len = static_cast<std::size_t>(nl - p);
        if (len > kMaxLineBytes) return std::unexpected(lineTooLong());
        const char* next = nl != end ? nl + 1 : end;
        if (reading) {
            std::string_view line(p, len);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            reading = reader_.addLine(line, next, num);
            skimming = reading && reader_.skimming();
        }
        ++num;
        p = next;
    }
    num_ = num;
    reading_ = reading;
    // A line that has not ended yet is already too long.
    if (static_cast<std::size_t>(end - p) > kMaxLineBytes) return std::unexpected(lineTooLong());
    return p;
}

}  // namespace slt
