/*
 * Writes the query request as a JSON object, copying runs of bytes that need no escape in one
 * append and escaping the rest byte by byte or character by character.
 */
#include "backend/http/json_codec.h"

#include "common/text.h"

namespace slt {

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void appendQueryRequest(std::string& out, std::string_view sql) {
    out.reserve(out.size() + sql.size() + 12);
    out.append("{\"sql\":\"");
    std::size_t i = 0;
    std::size_t plainStart = 0;
    // plainStart marks the first byte not yet copied, and every escape first flushes the run
    // before it.
    auto flushPlain = [&](std::size_t upTo) {
        if (upTo > plainStart) out.append(sql.data() + plainStart, upTo - plainStart);
    };
    while (i < sql.size()) {
        const auto c = static_cast<unsigned char>(sql[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
            ++i;
            continue;
        }
        if (c < 0x80) {
            flushPlain(i);
            switch (c) {
                case '"':
                    out.append("\\\"");
                    break;
                case '\\':
                    out.append("\\\\");
                    break;
                case '\t':
                    out.append("\\t");
                    break;
                case '\n':
                    out.append("\\n");
                    break;
                case '\r':
                    out.append("\\r");
                    break;
                default:
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
            }
            ++i;
            plainStart = i;
            continue;
        }
        const text::Rune r = text::decodeRune(sql, i);
        if (!r.valid) {
            flushPlain(i);
            out.append("\\ufffd");
            ++i;
            plainStart = i;
        } else if (r.cp == 0x2028 || r.cp == 0x2029) {
            flushPlain(i);
            out.append(r.cp == 0x2028 ? "\\u2028" : "\\u2029");
            i += static_cast<std::size_t>(r.len);
            plainStart = i;
        } else {
            i += static_cast<std::size_t>(r.len);
        }
    }
    flushPlain(sql.size());
    out.append("\"}");
}

std::string encodeQueryRequest(std::string_view sql) {
    std::string out;
    appendQueryRequest(out, sql);
    return out;
}

}  // namespace slt
