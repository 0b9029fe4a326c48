#pragma once

// Text rules shared by every subsystem. Texts are byte strings; where characters matter
// they are read as UTF-8, and a byte that does not start a valid sequence stands for itself.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace slt::text {

struct Rune {
    char32_t cp;  // the code point, or the byte's value when !valid
    int len;      // bytes taken: 1 to 4
    bool valid;
};

// Decodes the character at byte offset i (i < s.size()).
Rune decodeRune(std::string_view s, std::size_t i);
void appendRune(std::string& out, char32_t cp);

// The Unicode white-space set: \t \n \v \f \r, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isSpace(char32_t cp);

std::string_view trimLeftSlow(std::string_view s);
std::string_view trimRightSlow(std::string_view s);

// True for ASCII white space: \t \n \v \f \r and space.
inline bool asciiSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// True for a byte that is a whole character and not white space: printable ASCII.
inline bool plainByte(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c > ' ' && c < 0x80;
}

// Most texts start and end with printable ASCII, and are then their own trimmed form.
inline std::string_view trimLeft(std::string_view s) {
    return !s.empty() && plainByte(s.front()) ? s : trimLeftSlow(s);
}
inline std::string_view trimRight(std::string_view s) {
    return !s.empty() && plainByte(s.back()) ? s : trimRightSlow(s);
}
inline std::string_view trim(std::string_view s) {
    return trimRight(trimLeft(s));
}
inline bool isBlank(std::string_view s) {
    return trimLeft(s).empty();
}

// True when `s` is the literal `lit`: its length is known here, so the bytes compare without a
// call, which matters for the words and separators compared on every line.
template <std::size_t N>
inline bool is(std::string_view s, const char (&lit)[N]) {
    return s.size() == N - 1 && std::memcmp(s.data(), lit, N - 1) == 0;
}

// Words: maximal runs of non-white-space characters.
// `nextWord` returns the next word at or after `pos` and moves `pos` past it; an empty view
// with pos == s.size() means there are no more words.
std::string_view nextWordSlow(std::string_view s, std::size_t& pos);
inline std::string_view nextWord(std::string_view s, std::size_t& pos) {
    // A word of printable ASCII after blanks or tabs, the common case, is found here.
    const std::size_t n = s.size();
    std::size_t i = pos < n ? pos : n;
    while (i < n && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    const std::size_t start = i;
    while (i < n && plainByte(s[i]))
        ++i;
    if (i < n && (i == start || !asciiSpace(static_cast<unsigned char>(s[i]))))
        return nextWordSlow(s, pos);
    pos = i;
    return s.substr(start, i - start);
}
std::vector<std::string_view> words(std::string_view s);

// Unicode simple case mapping, character by character; invalid bytes are kept.
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);
char32_t upperRuneSlow(char32_t cp);
char32_t lowerRuneSlow(char32_t cp);
inline char32_t upperRune(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    return upperRuneSlow(cp);
}
inline char32_t lowerRune(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return lowerRuneSlow(cp);
}

// Equality under Unicode simple case folding.
bool equalFoldSlow(std::string_view a, std::string_view b);
inline bool equalFold(std::string_view a, std::string_view b) {
    // ASCII, the common case, compares here byte by byte; from the first other byte on, the
    // full rule decides.
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if ((ca | cb) >= 0x80) return equalFoldSlow(a.substr(i), b.substr(i));
        if (ca != cb && lowerRune(ca) != lowerRune(cb)) return false;
    }
    return a.size() == b.size();
}

// True when lower-casing (or upper-casing) `s` gives a text that begins with `prefix`.
// Only as much of `s` as needed is mapped.
bool lowerHasPrefix(std::string_view s, std::string_view prefix);
bool upperHasPrefix(std::string_view s, std::string_view prefix);

// Number of characters: each valid UTF-8 sequence and each stray byte counts as one.
std::size_t runeCount(std::string_view s);

// Appends `s` padded on the right with spaces to `width` characters; never cuts.
void appendPadded(std::string& out, std::string_view s, std::size_t width);

}  // namespace slt::text
