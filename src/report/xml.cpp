/*
 * Escapes arbitrary bytes for XML; appendText and appendAttribute share one pass that differs only
 * in how the quote, tab and line feed are written. ASCII bytes are escaped, kept or replaced one
 * at a time. A byte at 0x80 or above starts a UTF-8 sequence, which is decoded and copied whole
 * when valid and allowed, otherwise replaced with U+FFFD.
 */
#include "report/xml.h"

#include "common/text.h"

namespace slt::xml {

namespace {

constexpr std::string_view kReplacement = "\uFFFD";

void append(std::string& out, std::string_view s, bool attribute) {
    // This reserves only the input's length; escapes can grow the output beyond it.
    out.reserve(out.size() + s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x80) {
            const text::Rune r = text::decodeRune(s, i);
            // U+FFFE and U+FFFF are valid UTF-8 but are not XML characters, so they are replaced
            // too.
            const bool allowed = r.valid && r.cp != 0xFFFE && r.cp != 0xFFFF;
            out.append(allowed ? s.substr(i, static_cast<std::size_t>(r.len)) : kReplacement);
            // r.len bytes are consumed whether the sequence was copied or replaced.
            i += static_cast<std::size_t>(r.len);
            continue;
        }
        ++i;
        switch (b) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '\r':
                out.append("&#13;");
                break;
            case '"':
                // Inside double-quoted attributes the quote would end the value, and a literal tab
                // or line feed would become a space.
                out.append(attribute ? "&quot;" : "\"");
                break;
            case '\t':
                out.append(attribute ? "&#9;" : "\t");
                break;
            case '\n':
                out.append(attribute ? "&#10;" : "\n");
                break;
            default:
                // Control bytes below 0x20 other than tab, line feed and carriage return cannot
                // appear in XML 1.0, even as references.
                if (b < 0x20) {
                    out.append(kReplacement);
                } else {
                    out.push_back(static_cast<char>(b));
                }
        }
    }
}

}  // namespace

void appendText(std::string& out, std::string_view s) {
    append(out, s, false);
}

void appendAttribute(std::string& out, std::string_view s) {
    append(out, s, true);
}

}  // namespace slt::xml
