#include <algorithm>
#include <span>
#include <vector>

#include "common/text.h"
#include "script/block_walk_impl.h"

namespace slt {

void BlockWalk::statement() {
    Record rec = blockRecord(RecordKind::Statement);
    std::size_t pos = afterFirstWord_;
    const std::string_view second = text::nextWord(header_, pos);
    rec.expectOK = text::is(second, "ok");
    if (text::is(second, "error")) return errorRecord(rec, pos);
    sqlLines_.clear();
    for (const Line& l : body_)
        sqlLines_.push_back(l.text);
    finishRecord(rec, store_.expected.size());
}

void BlockWalk::query() {
    Record rec = blockRecord(RecordKind::Query);
    std::size_t pos = afterFirstWord_;
    const std::string_view second = text::nextWord(header_, pos);
    if (text::is(second, "error")) return errorRecord(rec, pos);
    rec.typeStr = upperView(second);
    rec.sortMode = sortModeOf(text::nextWord(header_, pos));
    rec.label = text::nextWord(header_, pos);
    const std::size_t expectedFrom = store_.expected.size();
    sqlLines_.clear();
    for (const Line& l : body_) {
        const std::string_view t = text::trim(l.text);
        if (!rec.hasSeparator && text::is(t, "----")) {
            rec.hasSeparator = true;
            rec.results = {offsetOf(l.next), rec.block.end() - offsetOf(l.next)};
        } else if (rec.hasSeparator) {
            if (!text::is(t, "----")) store_.expected.push_back(t);  // a later one is no value
        } else {
            sqlLines_.push_back(l.text);
        }
    }
    finishRecord(rec, expectedFrom);
}

// "statement error" and "query error": the rest of the header is the error's pattern; a
// "----" line ends the SQL, and the lines after it are the error's message.
void BlockWalk::errorRecord(Record& rec, std::size_t afterError) {
    rec.errorForm = true;
    rec.errorPattern = text::trim(header_.substr(std::min(afterError, header_.size())));
    rec.errorPatternSpan =
        rec.errorPattern.empty()
            ? ByteSpan{offsetOf(header_.data() + header_.size()), 0}
            : ByteSpan{offsetOf(rec.errorPattern.data()), rec.errorPattern.size()};
    sqlLines_.clear();
    std::size_t k = 0;
    for (; k < body_.size(); ++k) {
        if (text::is(text::trim(body_[k].text), "----")) break;
        sqlLines_.push_back(body_[k].text);
    }
    if (k < body_.size()) {
        rec.hasSeparator = true;
        rec.hasErrorMessage = true;
        const std::uint64_t from = offsetOf(body_[k].next);
        rec.results = {from, rec.block.end() - from};
        std::vector<std::string_view> message;
        for (++k; k < body_.size(); ++k)
            message.push_back(body_[k].text);
        rec.errorMessage = text::trim(own(joinLines(message, message_), message_));
    }
    finishRecord(rec, store_.expected.size());
}

// A "retry N backoff DURATION" clause that ends a statement or query header is taken off it
// before the form reads the header's words. False when the clause is malformed.
bool BlockWalk::takeRetryClause() {
    retries_ = backoffNs_ = 0;
    if (form_->word != "statement" && form_->word != "query") return true;
    const auto clause = readRetryClause(header_);
    if (!clause) {
        malformed(clause.error());
        return false;
    }
    if (*clause) {
        header_ = text::trimRight(header_.substr(0, (*clause)->at));
        retries_ = (*clause)->retries;
        backoffNs_ = (*clause)->backoffNs;
    }
    return true;
}

// What every record of the block being built has: its place, its threshold, its session and
// whether it is marked skip.
Record BlockWalk::blockRecord(RecordKind kind) const {
    Record rec;
    rec.kind = kind;
    rec.file = store_.path;
    rec.line = headerNum_;
    rec.header = header_;
    rec.connection = connection_;
    rec.hashThreshold = threshold_;
    rec.skip = skip_;
    rec.block = {offsetOf(blockStart_), static_cast<std::uint64_t>(lastNext_ - blockStart_)};
    rec.blockLine = blockLine_;
    rec.results = {rec.block.end(), 0};
    rec.retries = retries_;
    rec.backoffNs = backoffNs_;
    rec.substitute = substitute_;
    rec.loopValues = loopText_;
    if (includeLine_ != 0) {
        rec.line = includeLine_;
        rec.writtenFile = file_;
        rec.writtenLine = headerNum_;
        rec.writtenText = fileText_;
    }
    return rec;
}

// A record without SQL lines is no record. A record marked skip is counted, and kept only
// when asked for.
void BlockWalk::finishRecord(Record& rec, std::size_t expectedFrom) {
    rec.sql = joinLines(sqlLines_, joined_);
    if (text::isBlank(rec.sql)) {
        store_.expected.resize(expectedFrom);
        if (!skip_) unrecognised();
        return;
    }
    bindLoopValues(rec, expectedFrom);
    ++out_.recordCount;
    created_.add(rec);
    if (rec.skip && !opts_.keepSkipped) {
        ++pendingSkips_;
        store_.expected.resize(expectedFrom);
        return;
    }
    rec.sql = own(rec.sql, joined_);
    rec.typeStr = own(rec.typeStr, upper_);
    addStep(StepKind::Record, rec, expectedFrom);
    pendingSkips_ = 0;
}

void BlockWalk::addStep(StepKind kind, const Record& rec, std::size_t expectedFrom) {
    out_.steps.push_back({kind, kind == StepKind::Record ? pendingSkips_ : 0, rec});
    expectedAt_.emplace_back(expectedFrom, store_.expected.size() - expectedFrom);
}

// A block of no recognised shape: its place and first line. The records marked skip before it
// stay counted with the next record.
void BlockWalk::unrecognised() {
    Record rec;
    rec.file = store_.path;
    rec.line = blockLine_;
    rec.blockLine = blockLine_;
    rec.header = blockFirst_;
    rec.block = {offsetOf(blockStart_), static_cast<std::uint64_t>(lastNext_ - blockStart_)};
    rec.loopValues = loopText_;
    if (includeLine_ != 0) {
        rec.writtenFile = file_;
        rec.writtenLine = rec.line;
        rec.line = includeLine_;
    }
    addStep(StepKind::Unrecognised, rec, store_.expected.size());
}

// A form that cannot be read fails where it stands (unless its conditions skip it).
void BlockWalk::malformed(std::string_view message) {
    if (skip_) return;
    addStep(StepKind::Malformed, blockRecord(RecordKind::Statement), store_.expected.size());
    out_.steps.back().message = store_.owned.emplace_back(message);
}

// A view of the storage's own copy when `s` stands in a scratch text.
std::string_view BlockWalk::own(std::string_view s, const std::string& scratch) {
    if (s.empty() || s.data() != scratch.data() || scratch.empty()) return s;
    return store_.owned.emplace_back(s);
}

std::string_view BlockWalk::upperView(std::string_view w) {
    for (char ch : w) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || (c >= 'a' && c <= 'z')) {
            upper_ = text::toUpper(w);
            return upper_;
        }
    }
    return w;
}

// Lines joined with "\n": a view of the text when the lines stand there that way, else
// `scratch` holding them.
std::string_view BlockWalk::joinLines(std::span<const std::string_view> lines,
                                      std::string& scratch) {
    if (lines.empty()) return {};
    bool contiguous = true;
    for (std::size_t k = 1; k < lines.size() && contiguous; ++k) {
        const std::string_view prev = lines[k - 1];
        contiguous =
            lines[k].data() == prev.data() + prev.size() + 1 && prev.data()[prev.size()] == '\n';
    }
    if (contiguous) {
        const std::string_view last = lines.back();
        return {lines.front().data(),
                static_cast<std::size_t>(last.data() + last.size() - lines.front().data())};
    }
    scratch.clear();
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k > 0) scratch.push_back('\n');
        scratch.append(lines[k]);
    }
    return scratch;
}

}  // namespace slt
