#include "script/block_walk.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/text.h"
#include "script/cleanup.h"
#include "script/directives.h"
#include "script/file_bytes.h"
#include "script/head_lines.h"
#include "script/include_files.h"
#include "script/line_finder.h"
#include "script/substitution.h"

namespace slt {

namespace {

// How deep includes may nest.
constexpr std::size_t kMaxIncludeDepth = 16;

// The whole of `w` as a decimal integer (optional minus sign), or none.
std::optional<std::int64_t> integerWord(std::string_view w) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), n);
    if (ec != std::errc() || end != w.data() + w.size()) return std::nullopt;
    return n;
}

class BlockWalk {
  public:
    BlockWalk(std::string_view text, const ReadOptions& opts, LoadedScript& out)
        : text_(text), opts_(opts), out_(out), store_(*out.storage) {
        base_ = text.data();
        file_ = store_.path;
        chain_.push_back({store_.text.stamp.dev, store_.text.stamp.ino});
    }
    // A walk of a stretch of the parent's script (a loop's body) or of a file it includes,
    // starting at line `firstLine`: it reads in the parent's place, and hands back what it
    // passes on (see handBack).
    BlockWalk(BlockWalk& parent, std::string_view text, std::int64_t firstLine);

    Result<void> run();

  private:
    struct Line {
        std::string_view text;
        const char* next;  // where the line after it starts
    };
    // Where the block being built is: none yet, at its condition lines, past a header whose
    // body lines are kept, or past the header of a skipped query whose body only has to end.
    enum class Phase { None, Head, Body, Skimmed };

    // A header form: its first word (exact case), whether a block of it that is skipped
    // needs no more than where it ends, and the function that reads the block.
    struct Form {
        std::string_view word;
        bool skimWhenSkipped;
        void (BlockWalk::*read)();
    };
    static const Form kForms[];
    static const Form* formOf(std::string_view word);

    // The forms.
    void statement();
    void query();
    void halt();
    void hashThreshold();
    void sleep();
    void control();
    void include();
    void loop();
    void foreachLoop();
    void endloop();
    void system();

    // Directives and the forms that extend the base format.
    bool takeRetryClause();
    std::vector<std::string_view> headerWords() const;
    bool noBody(std::string_view form);
    void malformed(std::string_view message);
    void openLoop(const std::expected<LoopHead, std::string>& head);
    void captureBlock();
    void expandLoop();
    void includeFile(const std::string& path);
    void failInclude(std::string_view why);
    Result<void> walkNested(BlockWalk& inner);
    void bindLoopValues(Record& rec, std::size_t expectedFrom);

    void addLine(std::string_view line, const char* next, std::int64_t num);
    void placeLine(std::string_view line, const char* next, std::int64_t num);
    void headLine(std::string_view line, std::int64_t num);
    void endBlock();
    void processBlock();
    bool skimming() const { return phase_ == Phase::Skimmed && sawBody_; }

    Record blockRecord(RecordKind kind) const;
    void finishRecord(Record& rec, std::size_t expectedFrom);
    void addStep(StepKind kind, const Record& rec, std::size_t expectedFrom);
    void unrecognised();
    void errorRecord(Record& rec, std::size_t afterError);
    static std::string_view joinLines(std::span<const std::string_view> lines,
                                      std::string& scratch);
    std::string_view upperView(std::string_view w);
    std::string_view own(std::string_view s, const std::string& scratch);
    std::uint64_t offsetOf(const char* p) const { return static_cast<std::uint64_t>(p - base_); }

    std::string_view text_;
    const ReadOptions& opts_;
    LoadedScript& out_;
    ScriptStorage& store_;
    CreatedObjects created_;
    // For each step, where its expected lines stand in store_.expected: spans are made once
    // the walk is over and the lines no longer move.
    std::vector<std::pair<std::size_t, std::size_t>> expectedAt_;

    // What blocks pass on to the blocks after them.
    bool skipNext_ = false;
    bool halted_ = false;
    std::int64_t threshold_ = 0;  // the last "hash-threshold" read
    std::int64_t pendingSkips_ = 0;

    // Where the walk reads: the file's text (offsets count from it), its path, its first
    // line, the line of the outermost "include" that led to it (0 in the script itself), the
    // files being read (for cycles), the values of the loops around it, and whether the
    // file's substitution switch is on.
    BlockWalk* parent_ = nullptr;
    bool sameFile_ = true;
    const char* base_ = nullptr;
    std::string_view file_;
    const ScriptText* fileText_ = nullptr;  // an included file's text
    std::int64_t firstLine_ = 1;
    std::int64_t includeLine_ = 0;
    std::vector<std::pair<dev_t, ino_t>> chain_;
    std::vector<LoopValue> loopValues_;
    std::string_view loopText_;
    bool substitute_ = false;
    std::optional<Error> failure_;  // an "include" that failed: the script cannot be read
    std::int64_t retries_ = 0, backoffNs_ = 0;
    // A loop being read: how deep its nested loops are (0: none is read), whether its records
    // are dropped (a skipped or malformed loop), where its body starts, and its values.
    int captureDepth_ = 0;
    bool captureSkip_ = false;
    const char* bodyStart_ = nullptr;
    std::int64_t bodyLine_ = 0;
    std::int64_t loopLine_ = 0;
    LoopHead loopHead_;
    std::int64_t lastNum_ = 0;  // the number of the block's last line

    // The block being built.
    Phase phase_ = Phase::None;
    const char* blockStart_ = nullptr;
    const char* lastNext_ = nullptr;  // the end of its last line, line end included
    std::int64_t blockLine_ = 0;
    std::string_view blockFirst_;  // its first line
    std::string_view connection_;  // the name of its last "connection" line
    bool sawConnection_ = false;
    std::string_view header_;
    std::int64_t headerNum_ = 0;
    std::size_t afterFirstWord_ = 0;  // where the header's second word is looked for
    const Form* form_ = nullptr;
    bool skip_ = false;       // the conditions in force at the header call for a skip
    bool sawBody_ = false;    // skimmed: a body line came
    bool bodyIsSql_ = false;  // skimmed: the first body line is not the separator
    std::vector<Line> body_;  // body lines, kept in the Body phase
    std::vector<std::string_view> sqlLines_;
    std::string joined_, upper_, message_;  // scratch texts of the record being made
};

// The one place where a header's first word finds its form. A new form is an entry here and
// a function that reads its block.
const BlockWalk::Form BlockWalk::kForms[] = {
    {"statement", false, &BlockWalk::statement},
    {"query", true, &BlockWalk::query},
    {"halt", false, &BlockWalk::halt},
    {"hash-threshold", false, &BlockWalk::hashThreshold},
    {"sleep", false, &BlockWalk::sleep},
    {"control", false, &BlockWalk::control},
    {"include", false, &BlockWalk::include},
    {"loop", false, &BlockWalk::loop},
    {"foreach", false, &BlockWalk::foreachLoop},
    {"endloop", false, &BlockWalk::endloop},
    {"system", false, &BlockWalk::system},
};

const BlockWalk::Form* BlockWalk::formOf(std::string_view word) {
    for (const Form& f : kForms)
        if (f.word == word) return &f;
    return nullptr;
}

Result<void> BlockWalk::run() {
    const char* p = text_.data();
    const char* end = p + text_.size();
    NewlineFinder newlines(p, end);
    std::int64_t num = firstLine_;
    while (p < end) {
        if (!halted_ && skimming()) {
            // Most lines of a script that is mostly skipped: only where they end counts.
            const OrdinaryRun run = newlines.skipOrdinary(p, kMaxLineBytes);
            if (run.tooLong) return std::unexpected(lineTooLong());
            if (run.end != p) {
                num += run.lines;
                p = run.end;
                lastNext_ = p;
                if (p == end) break;
            }
        }
        const char* nl = newlines.next();
        const auto len = static_cast<std::size_t>(nl - p);
        if (len > kMaxLineBytes) return std::unexpected(lineTooLong());
        const char* next = nl != end ? nl + 1 : end;
        if (!halted_) {
            std::string_view line(p, len);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            addLine(line, next, num);
            if (failure_) return std::unexpected(*failure_);
        }
        ++num;
        p = next;
    }
    if (!halted_) endBlock();
    if (failure_) return std::unexpected(*failure_);
    if (captureDepth_ > 0 && !halted_) {
        headerNum_ = loopLine_;
        skip_ = false;
        malformed(kLoopWithoutEndloop);
    }
    if (parent_ != nullptr) return {};
    out_.trailingSkips = pendingSkips_;
    out_.dropStatements = created_.dropStatements();
    for (std::size_t k = 0; k < out_.steps.size(); ++k) {
        const auto [from, count] = expectedAt_[k];
        out_.steps[k].record.expected = {store_.expected.data() + from, count};
    }
    return {};
}

// Called for every line of every script: the common cases are decided inline.
void BlockWalk::addLine(std::string_view line, const char* next, std::int64_t num) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    const auto c = i < line.size() ? static_cast<unsigned char>(line[i]) : 0;
    if (c == '#') return;  // comment: dropped, does not end the block
    if (c < 0x21 || c >= 0x80) {
        // Empty, or led by a rare form of white space: the full rule decides.
        const std::string_view lead = text::trimLeft(line.substr(i));
        if (lead.empty()) return endBlock();
        if (lead[0] == '#') return;
    }
    placeLine(line, next, num);
}

// A line of the block being built, by where the block stands.
void BlockWalk::placeLine(std::string_view line, const char* next, std::int64_t num) {
    lastNext_ = next;
    lastNum_ = num;
    switch (phase_) {
        case Phase::Body:
            body_.push_back({line, next});
            return;
        case Phase::Skimmed:
            if (!sawBody_) {
                sawBody_ = true;
                bodyIsSql_ = !text::is(text::trim(line), "----");
            }
            return;
        case Phase::None:
            phase_ = Phase::Head;
            blockStart_ = line.data();
            blockLine_ = num;
            blockFirst_ = line;
            break;
        case Phase::Head:
            break;
    }
    headLine(line, num);
}

// A line at the head of a block: a condition line, a "connection" line, or the header.
void BlockWalk::headLine(std::string_view line, std::int64_t num) {
    const HeadLine head = readHeadLine(text::trim(line), opts_.engines);
    switch (head.kind) {
        case HeadLine::Kind::Condition:
            if (head.callsForSkip) skipNext_ = true;
            return;
        case HeadLine::Kind::Connection:
            connection_ = head.name;
            sawConnection_ = true;
            return;
        case HeadLine::Kind::Header:
            break;
    }
    header_ = line;
    headerNum_ = num;
    afterFirstWord_ = 0;
    form_ = formOf(text::nextWord(line, afterFirstWord_));
    const bool skimmed =
        skipNext_ && !opts_.keepSkipped && form_ != nullptr && form_->skimWhenSkipped;
    phase_ = skimmed ? Phase::Skimmed : Phase::Body;
    sawBody_ = false;
}

void BlockWalk::endBlock() {
    if (phase_ == Phase::None) return;
    processBlock();
    phase_ = Phase::None;
    body_.clear();
    connection_ = {};
    sawConnection_ = false;
}

void BlockWalk::processBlock() {
    if (captureDepth_ > 0) return captureBlock();
    if (phase_ == Phase::Head) {
        // Condition lines alone hand their decision to the next header. A "connection" line
        // without a header makes the block one of no recognised kind, which clears the
        // decision like any header does; its name goes nowhere.
        if (sawConnection_) skipNext_ = false;
        if (!skipNext_) unrecognised();
        return;
    }
    skip_ = std::exchange(skipNext_, false);
    if (phase_ == Phase::Skimmed) {
        // A record when its first body line is SQL rather than the separator: counted only.
        if (sawBody_ && bodyIsSql_) {
            ++out_.recordCount;
            ++pendingSkips_;
        }
        return;
    }
    if (form_ == nullptr) {
        if (!skip_) unrecognised();
        return;
    }
    if (!takeRetryClause()) return;
    (this->*form_->read)();
}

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

// "halt" ends the reading; one that the conditions skip is passed over.
void BlockWalk::halt() {
    if (!skip_) halted_ = true;
}

// "hash-threshold N" sets the threshold of the records after it; without a whole number it
// is a block of no recognised shape.
void BlockWalk::hashThreshold() {
    std::size_t pos = afterFirstWord_;
    const auto n = integerWord(text::nextWord(header_, pos));
    if (!n) {
        if (!skip_) unrecognised();
        return;
    }
    if (!skip_) threshold_ = std::max<std::int64_t>(*n, 0);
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

BlockWalk::BlockWalk(BlockWalk& parent, std::string_view text, std::int64_t firstLine)
    : text_(text), opts_(parent.opts_), out_(parent.out_), store_(parent.store_) {
    created_ = std::move(parent.created_);
    expectedAt_ = std::move(parent.expectedAt_);
    halted_ = parent.halted_;
    threshold_ = parent.threshold_;
    pendingSkips_ = parent.pendingSkips_;
    parent_ = &parent;
    base_ = parent.base_;
    file_ = parent.file_;
    fileText_ = parent.fileText_;
    firstLine_ = firstLine;
    includeLine_ = parent.includeLine_;
    chain_ = parent.chain_;
    loopValues_ = parent.loopValues_;
    loopText_ = parent.loopText_;
    substitute_ = parent.substitute_;
}

// Walks `inner` and takes back what it passes on: what the script creates, its records
// marked skip, the threshold, a "halt", a failure, and (in the same file) the substitution
// switch.
Result<void> BlockWalk::walkNested(BlockWalk& inner) {
    auto done = inner.run();
    created_ = std::move(inner.created_);
    expectedAt_ = std::move(inner.expectedAt_);
    pendingSkips_ = inner.pendingSkips_;
    threshold_ = inner.threshold_;
    halted_ = inner.halted_;
    if (inner.sameFile_) substitute_ = inner.substitute_;
    if (inner.failure_) failure_ = inner.failure_;
    return done;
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

std::vector<std::string_view> BlockWalk::headerWords() const {
    std::vector<std::string_view> w = text::words(header_);
    if (!w.empty()) w.erase(w.begin());
    return w;
}

// A directive stands alone on its block: lines after its header make it malformed.
bool BlockWalk::noBody(std::string_view form) {
    if (body_.empty()) return true;
    malformed(linesAfterDirective(form));
    return false;
}

// A form that cannot be read fails where it stands (unless its conditions skip it).
void BlockWalk::malformed(std::string_view message) {
    if (skip_) return;
    addStep(StepKind::Malformed, blockRecord(RecordKind::Statement), store_.expected.size());
    out_.steps.back().message = store_.owned.emplace_back(message);
}

void BlockWalk::sleep() {
    if (!noBody("sleep")) return;
    const auto wait = readSleep(headerWords());
    if (!wait) return malformed(wait.error());
    if (skip_) return;
    addStep(StepKind::Sleep, blockRecord(RecordKind::Statement), store_.expected.size());
    out_.steps.back().waitNs = *wait;
}

// "control substitution on|off" sets the switch of the file being read.
void BlockWalk::control() {
    if (!noBody("control")) return;
    const auto on = readControl(headerWords());
    if (!on) return malformed(on.error());
    if (!skip_) substitute_ = *on;
}

void BlockWalk::loop() {
    openLoop(readLoop(headerWords()));
}

void BlockWalk::foreachLoop() {
    openLoop(readForeach(headerWords()));
}

// A loop's header: its body is read up to its "endloop", then walked once per value. The
// body of a loop that is skipped or malformed is passed over.
void BlockWalk::openLoop(const std::expected<LoopHead, std::string>& head) {
    captureDepth_ = 1;
    captureSkip_ = skip_ || !head || !body_.empty();
    bodyStart_ = lastNext_;
    bodyLine_ = lastNum_ + 1;
    loopLine_ = headerNum_;
    if (!body_.empty()) {
        malformed(linesAfterDirective(form_->word));
    } else if (!head) {
        malformed(head.error());
    }
    if (!captureSkip_) loopHead_ = *head;
}

// A block of a loop's body is only looked at for the loops it opens and closes.
void BlockWalk::captureBlock() {
    skipNext_ = false;
    if (phase_ == Phase::Head || form_ == nullptr) return;
    if (form_->read == &BlockWalk::loop || form_->read == &BlockWalk::foreachLoop) ++captureDepth_;
    if (form_->read == &BlockWalk::endloop && --captureDepth_ == 0) expandLoop();
}

std::string loopValuesText(std::span<const LoopValue> values) {
    std::string s = "(";
    for (const auto& [name, value] : values) {
        if (s.size() > 1) s += ", ";
        s.append(name).append("=").append(value);
    }
    return s + ")";
}

// The body of a loop, walked once per value: its records run with `${NAME}` replaced.
void BlockWalk::expandLoop() {
    if (captureSkip_) return;
    const std::string_view body(bodyStart_, static_cast<std::size_t>(blockStart_ - bodyStart_));
    const LoopHead head = std::move(loopHead_);
    for (const std::string& value : head.values) {
        BlockWalk inner(*this, body, bodyLine_);
        inner.loopValues_.emplace_back(head.name, value);
        inner.loopText_ = store_.owned.emplace_back(loopValuesText(inner.loopValues_));
        (void)walkNested(inner);
        if (halted_ || failure_) return;
    }
}

// Reached only outside a loop's body: an "endloop" that closes nothing.
void BlockWalk::endloop() {
    malformed(readEndloop(headerWords()).value_or(std::string(kEndloopWithoutLoop)));
}

// "system ok", the command on the lines after it, then "----" and the expected output.
void BlockWalk::system() {
    if (auto bad = readSystem(headerWords())) return malformed(*bad);
    Record rec = blockRecord(RecordKind::System);
    const std::size_t expectedFrom = store_.expected.size();
    sqlLines_.clear();
    for (const Line& l : body_) {
        const std::string_view t = text::trim(l.text);
        if (rec.hasSeparator) {
            store_.expected.push_back(t);
        } else if (text::is(t, "----")) {
            rec.hasSeparator = true;
            rec.results = {offsetOf(l.next), rec.block.end() - offsetOf(l.next)};
        } else {
            sqlLines_.push_back(l.text);
        }
    }
    if (sqlLines_.empty()) {
        store_.expected.resize(expectedFrom);
        return malformed(*readSystem({}));
    }
    finishRecord(rec, expectedFrom);
}

// Inside loops, `${NAME}` of a loop variable takes its value in the SQL and the expected
// lines.
void BlockWalk::bindLoopValues(Record& rec, std::size_t expectedFrom) {
    if (loopValues_.empty()) return;
    if (auto sql = replaceLoopValues(rec.sql, loopValues_))
        rec.sql = store_.owned.emplace_back(std::move(*sql));
    for (std::size_t k = expectedFrom; k < store_.expected.size(); ++k) {
        if (auto v = replaceLoopValues(store_.expected[k], loopValues_))
            store_.expected[k] = store_.owned.emplace_back(std::move(*v));
    }
}

// "include PATH": the records of every file it names are read in its place.
void BlockWalk::include() {
    if (skip_) return;
    const std::vector<std::string_view> words = headerWords();
    if (words.size() != 1 || !body_.empty())
        return failInclude("malformed include: want \"include PATH\"");
    std::string written(words[0]);
    if (auto v = replaceLoopValues(written, loopValues_)) written = std::move(*v);
    auto files = includeTargets(written, file_, opts_.trusted, opts_.includeRoots);
    if (!files) return failInclude("include " + written + ": " + files.error().text());
    for (const std::string& f : *files) {
        includeFile(f);
        if (halted_ || failure_) return;
    }
}

void BlockWalk::includeFile(const std::string& path) {
    const std::string what = "include " + path + ": ";
    if (chain_.size() > kMaxIncludeDepth) return failInclude(what + "nested deeper than 16");
    ScriptText text;
    if (auto read = readScriptFile(path, text); !read)
        return failInclude(what + read.error().text());
    const std::pair<dev_t, ino_t> id{text.stamp.dev, text.stamp.ino};
    if (std::find(chain_.begin(), chain_.end(), id) != chain_.end())
        return failInclude(what + "include cycle: the file is already being read");
    const std::string_view stored = store_.includedPaths.emplace_back(path);
    text.kept = opts_.keepWhole;
    const ScriptText& kept = store_.included.emplace_back(std::move(text));
    const std::string_view whole = kept.whole;
    out_.included.push_back({stored, id.first, id.second});
    BlockWalk inner(*this, whole, 1);
    inner.sameFile_ = false;
    inner.base_ = whole.data();
    inner.file_ = stored;
    inner.fileText_ = &kept;
    inner.includeLine_ = includeLine_ != 0 ? includeLine_ : headerNum_;
    inner.substitute_ = false;
    inner.chain_.push_back(id);
    auto done = walkNested(inner);
    if (!done && !failure_) failInclude(what + done.error().text());
}

// An include that fails makes the whole script unreadable.
void BlockWalk::failInclude(std::string_view why) {
    failure_ =
        Error(std::string(file_) + ":" + std::to_string(headerNum_) + ": " + std::string(why));
    halted_ = true;
}

}  // namespace

Result<void> walkScript(std::string_view text, const ReadOptions& opts, LoadedScript& out) {
    return BlockWalk(text, opts, out).run();
}

}  // namespace slt
