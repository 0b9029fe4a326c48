#include "common/quote.h"

#include <unicode/uchar.h>

#include <cstdio>

#include "common/text.h"

namespace slt {

namespace {

bool printableRune(char32_t cp) {
    // Printable ASCII runs from space to '~'. Above ASCII, ICU's general category decides:
    // letters, marks, numbers, punctuation and symbols print. Separators such as U+00A0, controls,
    // format characters, private-use and unassigned code points do not.
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_CONNECTOR_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
        case U_MATH_SYMBOL:
        case U_CURRENCY_SYMBOL:
        case U_MODIFIER_SYMBOL:
        case U_OTHER_SYMBOL:
            return true;
        default:
            return false;
    }
}

template <class T>
std::string joinList(std::span<const T> items) {
    // Two brackets, plus each item with one separator: one byte more than needed.
    std::size_t n = 2;
    for (const auto& s : items)
        n += s.size() + 1;
    std::string out;
    out.reserve(n);
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out.append(items[i]);
    }
    out.push_back(']');
    return out;
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out;
    // Room for the quotes only; any escapes grow the string further.
    out.reserve(s.size() + 2);
    out.push_back('"');
    char esc[16];
    for (std::size_t i = 0; i < s.size();) {
        // r.len is always at least 1, so the loop always advances.
        const text::Rune r = text::decodeRune(s, i);
        const std::string_view bytes = s.substr(i, static_cast<std::size_t>(r.len));
        i += static_cast<std::size_t>(r.len);
        if (!r.valid) {
            // An invalid byte's cp is the byte itself, so a stray 0xFF becomes \xff.
            std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned>(r.cp));
            out.append(esc);
            continue;
        }
        const char32_t c = r.cp;
        // Tested before printability, since both characters are printable.
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (printableRune(c)) {
            out.append(bytes);
            continue;
        }
        switch (c) {
            case '\a':
                out.append("\\a");
                continue;
            case '\b':
                out.append("\\b");
                continue;
            case '\f':
                out.append("\\f");
                continue;
            case '\n':
                out.append("\\n");
                continue;
            case '\r':
                out.append("\\r");
                continue;
            case '\t':
                out.append("\\t");
                continue;
            case '\v':
                out.append("\\v");
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned>(c));
        } else if (c < 0x10000) {
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
        } else {
            std::snprintf(esc, sizeof esc, "\\U%08x", static_cast<unsigned>(c));
        }
        out.append(esc);
    }
    out.push_back('"');
    return out;
}

std::string formatList(std::span<const std::string> items) {
    return joinList(items);
}
std::string formatList(std::span<const std::string_view> items) {
    return joinList(items);
}

}  // namespace slt
