#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace slt {

// The words of the forms that direct a script's run rather than send SQL, read from a
// header's words after the first. Each gives what the form says, or the message of a
// malformed form: it names the form and how it is written.

// What a "retry N backoff DURATION" clause at the end of a header says, and where it starts.
struct RetryClause {
    std::size_t at = 0;  // the offset of "retry" in the header
    std::int64_t retries = 0;
    std::int64_t backoffNs = 0;
};

// The clause ending `header` (its last four words are "retry", N, "backoff", DURATION); none
// when they are not those words. N is a whole number from 1, DURATION a positive duration.
std::expected<std::optional<RetryClause>, std::string> readRetryClause(std::string_view header);

// "sleep DURATION": the wait in nanoseconds (zero or more).
std::expected<std::int64_t, std::string> readSleep(std::span<const std::string_view> words);

// "control substitution on|off": whether it turns substitution on.
std::expected<bool, std::string> readControl(std::span<const std::string_view> words);

// "loop NAME START END" (END excluded) and "foreach NAME VALUE...": the name and its values.
struct LoopHead {
    std::string name;
    std::vector<std::string> values;
};
inline constexpr std::int64_t kMaxLoopValues = 1'000'000;
std::expected<LoopHead, std::string> readLoop(std::span<const std::string_view> words);
std::expected<LoopHead, std::string> readForeach(std::span<const std::string_view> words);

// "endloop" alone.
std::optional<std::string> readEndloop(std::span<const std::string_view> words);

// "system ok".
std::optional<std::string> readSystem(std::span<const std::string_view> words);

// Messages of forms that stand wrong in the script.
inline constexpr std::string_view kEndloopWithoutLoop = "endloop without loop";
inline constexpr std::string_view kLoopWithoutEndloop = "loop without endloop";
// A directive with body lines after its header.
std::string linesAfterDirective(std::string_view form);

}  // namespace slt
