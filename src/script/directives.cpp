/*
 * Parses the words of the forms that steer a run (retry clauses, sleep, control, loop, foreach,
 * endloop, system) into their values, or into a message naming the form and how it is written.
 * Each reader stands alone and keeps no state. The caller passes the header's words after the
 * first, except to readRetryClause, which takes the whole header and splits it itself. Durations
 * come from parseDurationValue as its count.
 */
#include "script/directives.h"

#include <charconv>

#include "common/duration.h"
#include "common/text.h"
#include "script/substitution.h"

namespace slt {

namespace {

// The whole word must be used, so "12x" is rejected, and a value outside int64 fails through the
// error code.
std::optional<std::int64_t> wholeNumber(std::string_view w) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), n);
    if (ec != std::errc() || end != w.data() + w.size() || w.empty()) return std::nullopt;
    return n;
}

std::string malformed(std::string_view form, std::string_view want) {
    return "malformed " + std::string(form) + ": want \"" + std::string(want) + "\"";
}

}  // namespace

std::expected<std::optional<RetryClause>, std::string> readRetryClause(std::string_view header) {
    const std::vector<std::string_view> w = text::words(header);
    // Five words are needed so that something comes before the clause: "statement ok retry 3
    // backoff 1s" has six, and w[2] is "retry". A header without this shape has no clause, which
    // is not an error.
    if (w.size() < 5 || w[w.size() - 4] != "retry" || w[w.size() - 2] != "backoff")
        return std::nullopt;
    const auto n = wholeNumber(w[w.size() - 3]);
    const auto d = parseDurationValue(w.back());
    // Once the shape is present, a bad count or duration is an error rather than no clause: "retry
    // 0 backoff 1s" fails.
    if (!n || *n < 1 || !d || d->count() <= 0)
        return std::unexpected(malformed("retry", "retry N backoff DURATION") +
                               " with N a whole number from 1 and a positive DURATION");
    const std::string_view retry = w[w.size() - 4];
    // The offset is the distance from the header's start to that word's view, so it holds only
    // while the words view `header` itself.
    return RetryClause{static_cast<std::size_t>(retry.data() - header.data()), *n, d->count()};
}

std::expected<std::int64_t, std::string> readSleep(std::span<const std::string_view> words) {
    // Exactly one word. Zero is a valid wait, and a negative one is refused.
    const auto d = words.size() == 1 ? parseDurationValue(words[0]) : std::nullopt;
    if (!d || d->count() < 0) return std::unexpected(malformed("sleep", "sleep DURATION"));
    return d->count();
}

std::expected<bool, std::string> readControl(std::span<const std::string_view> words) {
    if (words.size() == 2 && words[0] == "substitution") {
        if (words[1] == "on") return true;
        if (words[1] == "off") return false;
    }
    return std::unexpected(malformed("control", "control substitution on|off"));
}

std::expected<LoopHead, std::string> readLoop(std::span<const std::string_view> words) {
    // Both bounds are read only when there are exactly three words, and either may be negative.
    const auto from = words.size() == 3 ? wholeNumber(words[1]) : std::nullopt;
    const auto to = words.size() == 3 ? wholeNumber(words[2]) : std::nullopt;
    if (!from || !to || !isVariableName(words[0]))
        return std::unexpected(malformed("loop", "loop NAME START END") +
                               " with whole numbers START and END");
    // When END is not above START there are no values and the cap is not checked. loop i 0 1000000
    // passes, and loop i 0 1000001 is refused.
    if (*to > *from && *to - *from > kMaxLoopValues)
        return std::unexpected("malformed loop: more than " + std::to_string(kMaxLoopValues) +
                               " values");
    LoopHead head{std::string(words[0]), {}};
    // END is excluded: loop i 2 5 gives "2", "3" and "4", and START at or above END gives an empty
    // list.
    for (std::int64_t i = *from; i < *to; ++i)
        head.values.push_back(std::to_string(i));
    return head;
}

std::expected<LoopHead, std::string> readForeach(std::span<const std::string_view> words) {
    if (words.size() < 2 || !isVariableName(words[0]))
        return std::unexpected(malformed("foreach", "foreach NAME VALUE..."));
    // The values stay as written, in order, duplicates kept.
    return LoopHead{std::string(words[0]), {words.begin() + 1, words.end()}};
}

// Nothing returned means the form is well made. Any word after "endloop" gives the message.
std::optional<std::string> readEndloop(std::span<const std::string_view> words) {
    if (words.empty()) return std::nullopt;
    return malformed("endloop", "endloop");
}

std::optional<std::string> readSystem(std::span<const std::string_view> words) {
    if (words.size() == 1 && words[0] == "ok") return std::nullopt;
    return malformed("system", "system ok") + " and the command on the lines after it";
}

std::string linesAfterDirective(std::string_view form) {
    return "malformed " + std::string(form) + ": lines after its header";
}

}  // namespace slt
