/*
 * Implements the character-aware half of the text rules: UTF-8 decoding and encoding, trimming,
 * word splitting, case mapping, case-insensitive comparison, and character counting. The Slow
 * functions hold the out-of-line paths of the inline fast paths in the header, which call them
 * once a byte outside plain ASCII appears. Every loop decodes with decodeRune and steps by its
 * len, so an invalid byte is one character of length 1. Case mapping and folding beyond ASCII go
 * to ICU.
 */
#include "common/text.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace slt::text {

namespace {

inline bool isCont(unsigned char c) {
    // Continuation bytes have the bit form 10xxxxxx.
    return (c & 0xC0) == 0x80;
}

}  // namespace

// Requires i < s.size(); p[0] is read unchecked.
Rune decodeRune(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    const std::size_t n = s.size() - i;
    const unsigned char c0 = p[0];
    if (c0 < 0x80) return {c0, 1, true};
    // A bad sequence takes one byte only, so the caller resumes at the next byte, which may start
    // a valid sequence.
    const Rune bad{c0, 1, false};
    // Bytes 0x80 to 0xBF are stray continuations, 0xC0 and 0xC1 could only begin overlong two-byte
    // forms, and anything above 0xF4 would exceed U+10FFFF.
    if (c0 < 0xC2 || c0 > 0xF4) return bad;
    if (c0 < 0xE0) {
        if (n < 2 || !isCont(p[1])) return bad;
        // For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (p[1] & 0x3F)), 2, true};
    }
    if (c0 < 0xF0) {
        if (n < 3 || !isCont(p[1]) || !isCont(p[2])) return bad;
        // E0 followed by 80 to 9F would encode a value below U+0800.
        if (c0 == 0xE0 && p[1] < 0xA0) return bad;   // overlong
        // ED followed by A0 to BF would encode U+D800 to U+DFFF.
        if (c0 == 0xED && p[1] >= 0xA0) return bad;  // surrogate
        return {static_cast<char32_t>(((c0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)),
                3, true};
    }
    if (n < 4 || !isCont(p[1]) || !isCont(p[2]) || !isCont(p[3])) return bad;
    if (c0 == 0xF0 && p[1] < 0x90) return bad;   // overlong
    if (c0 == 0xF4 && p[1] >= 0x90) return bad;  // beyond U+10FFFF
    return {static_cast<char32_t>(((c0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                                  ((p[2] & 0x3F) << 6) | (p[3] & 0x3F)),
            4, true};
}

// Picks the length from the value: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, otherwise 4.
// The value itself is not checked.
void appendRune(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isSpace(char32_t cp) {
    if (cp < 0x80) return asciiSpace(static_cast<unsigned char>(cp));
    switch (cp) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // The general punctuation spaces, U+2000 to U+200A.
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trimLeftSlow(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (!asciiSpace(c)) break;
            ++i;
            continue;
        }
        const Rune r = decodeRune(s, i);
        if (!r.valid || !isSpace(r.cp)) break;
        i += r.len;
    }
    return s.substr(i);
}

std::string_view trimRightSlow(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        const auto c = static_cast<unsigned char>(s[end - 1]);
        if (c < 0x80) {
            if (!asciiSpace(c)) break;
            --end;
            continue;
        }
        // Find the start of the last character: step back over at most 3 continuation bytes.
        std::size_t start = end - 1;
        // After the step-back, the decoded character must end exactly at end. Otherwise the last
        // bytes are not a whole valid sequence and trimming stops. For "a\xC2\xA0", start lands on
        // C2, U+00A0 decodes with length 2, and the result is "a".
        while (start > 0 && end - start < 4 && isCont(static_cast<unsigned char>(s[start])))
            --start;
        const Rune r = decodeRune(s, start);
        if (!r.valid || start + r.len != end || !isSpace(r.cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view nextWordSlow(std::string_view s, std::size_t& pos) {
    // A pos past the end is clamped. Leading white space is skipped through trimLeft, and the word
    // starts where it stops.
    std::size_t i = s.size() - trimLeft(s.substr(std::min(pos, s.size()))).size();
    const std::size_t start = i;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (asciiSpace(c)) break;
            ++i;
            continue;
        }
        const Rune r = decodeRune(s, i);
        // An invalid byte is not white space, so it belongs to the word.
        if (r.valid && isSpace(r.cp)) break;
        i += r.len;
    }
    // pos is left just past the word, on the separator or at the end.
    pos = i;
    return s.substr(start, i - start);
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    for (;;) {
        std::string_view w = nextWord(s, pos);
        // nextWord skips white space first, so an empty word means the text is used up.
        if (w.empty()) break;
        out.push_back(w);
    }
    return out;
}

char32_t upperRuneSlow(char32_t cp) {
    return static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp)));
}

char32_t lowerRuneSlow(char32_t cp) {
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

namespace {

// Appends the mapping of s[i...] to `out`, one character at a time, until `out` holds
// `limit` bytes or `s` ends; invalid bytes are kept as they are.
template <class Map>
void appendMapped(std::string& out, std::string_view s, Map map, std::size_t limit) {
    // The limit is checked only between characters, so out may pass it by up to three bytes of a
    // multi-byte character.
    for (std::size_t i = 0; i < s.size() && out.size() < limit;) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(map(c)));
            ++i;
            continue;
        }
        const Rune r = decodeRune(s, i);
        if (r.valid) {
            appendRune(out, map(r.cp));
        } else {
            out.push_back(s[i]);
        }
        i += static_cast<std::size_t>(r.len);
    }
}

template <class Map>
std::string mapText(std::string_view s, Map map) {
    std::string out;
    out.reserve(s.size());
    appendMapped(out, s, map, std::string::npos);
    return out;
}

template <class Map>
bool mappedHasPrefix(std::string_view s, std::string_view prefix, Map map) {
    // Plain ASCII up to the prefix's length: compare in place.
    std::size_t k = 0;
    while (k < prefix.size() && k < s.size()) {
        const auto c = static_cast<unsigned char>(s[k]);
        if (c >= 0x80) break;
        if (static_cast<char>(map(c)) != prefix[k]) return false;
        ++k;
    }
    // The whole prefix matched while still in ASCII.
    if (k == prefix.size()) return true;
    // s ended in ASCII before the prefix did, so its mapped form is too short.
    if (k == s.size()) return false;
    // Mapping can change byte lengths: lower-casing U+212A (three bytes) gives 'k' (one byte). So
    // the rest of s is mapped only up to the prefix's length and then compared. The first k bytes
    // already equal the prefix.
    std::string mapped(prefix.substr(0, k));
    appendMapped(mapped, s.substr(k), map, prefix.size());
    return std::string_view(mapped).starts_with(prefix);
}

inline char32_t foldRune(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    // Simple default folding, which differs from lower-casing for some characters.
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
}

}  // namespace

std::string toUpper(std::string_view s) {
    return mapText(s, upperRune);
}
std::string toLower(std::string_view s) {
    return mapText(s, lowerRune);
}

bool lowerHasPrefix(std::string_view s, std::string_view prefix) {
    return mappedHasPrefix(s, prefix, [](char32_t c) { return lowerRune(c); });
}
bool upperHasPrefix(std::string_view s, std::string_view prefix) {
    return mappedHasPrefix(s, prefix, [](char32_t c) { return upperRune(c); });
}

bool equalFoldSlow(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (ca < 0x80 && cb < 0x80) {
            // ASCII pairs fold by letter case alone: 'A' equals 'a'.
            if (ca != cb && foldRune(ca) != foldRune(cb)) return false;
            ++i;
            ++j;
            continue;
        }
        const Rune ra = decodeRune(a, i);
        const Rune rb = decodeRune(b, j);
        // An invalid byte matches only the same invalid byte, never a character.
        if (ra.valid != rb.valid) return false;
        if (!ra.valid) {
            if (ra.cp != rb.cp) return false;
        } else if (ra.cp != rb.cp && foldRune(ra.cp) != foldRune(rb.cp)) {
            return false;
        }
        i += ra.len;
        j += rb.len;
    }
    // Both texts must be used up; a text that only begins with the other is not equal.
    return i == a.size() && j == b.size();
}

std::size_t runeCount(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
        } else {
            // A stray byte has len 1 and counts as one character.
            i += decodeRune(s, i).len;
        }
        ++n;
    }
    return n;
}

void appendPadded(std::string& out, std::string_view s, std::size_t width) {
    out.append(s);
    const std::size_t n = runeCount(s);
    // Width counts characters, not bytes or screen columns. A text already at or beyond width is
    // appended whole, with no padding.
    if (n < width) out.append(width - n, ' ');
}

}  // namespace slt::text
