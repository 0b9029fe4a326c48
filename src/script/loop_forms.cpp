#include <span>
#include <string>
#include <utility>

#include "script/block_walk_impl.h"

namespace slt {

namespace {

std::string loopValuesText(std::span<const LoopValue> values) {
    std::string s = "(";
    for (const auto& [name, value] : values) {
        if (s.size() > 1) s += ", ";
        s.append(name).append("=").append(value);
    }
    return s + ")";
}

}  // namespace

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

}  // namespace slt
