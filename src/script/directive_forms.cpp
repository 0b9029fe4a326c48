#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "common/text.h"
#include "script/block_walk_impl.h"

namespace slt {

namespace {

// The whole of `w` as a decimal integer (optional minus sign), or none.
std::optional<std::int64_t> integerWord(std::string_view w) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), n);
    if (ec != std::errc() || end != w.data() + w.size()) return std::nullopt;
    return n;
}

}  // namespace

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

}  // namespace slt
