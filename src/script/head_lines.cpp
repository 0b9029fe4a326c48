#include "script/head_lines.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/text.h"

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

bool answersTo(std::string_view engine, std::span<const std::string> engines) {
    for (const std::string& name : engines)
        if (engine == name || text::equalFold(engine, name)) return true;
    return false;
}

// "connection NAME": the name, or nothing for any other line.
std::string_view connectionName(std::string_view trimmed) {
    // Most heads are not "connection" lines: told apart here, without a call.
    if (trimmed.size() < 12 || trimmed[0] != 'c' || !trimmed.starts_with("connection")) return {};
    std::size_t pos = 0;
    if (text::nextWord(trimmed, pos) != "connection") return {};
    const std::string_view name = text::nextWord(trimmed, pos);
    if (name.empty() || !text::nextWord(trimmed, pos).empty()) return {};
    return name;
}

}  // namespace

HeadLine readHeadLine(std::string_view trimmed, std::span<const std::string> engines) {
    bool isSkipif = false;
    if (conditionKind(trimmed, isSkipif)) {
        const bool thisEngine = answersTo(text::trim(trimmed.substr(7)), engines);
        return {HeadLine::Kind::Condition, isSkipif ? thisEngine : !thisEngine, {}};
    }
    const std::string_view name = connectionName(trimmed);
    if (!name.empty()) return {HeadLine::Kind::Connection, false, name};
    return {};
}

}  // namespace slt
