#include "script/block_walk.h"

#include <utility>

#include "common/text.h"
#include "script/block_walk_impl.h"
#include "script/file_bytes.h"
#include "script/head_lines.h"
#include "script/line_finder.h"

namespace slt {

// The one place where a header's first word finds its form. A new form is an entry here and
// a function that reads its block, beside the readers of its kind (see block_walk_impl.h).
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

Result<void> walkScript(std::string_view text, const ReadOptions& opts, LoadedScript& out) {
    return BlockWalk(text, opts, out).run();
}

}  // namespace slt
