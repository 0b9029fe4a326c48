// Fuzz target for the HTTP JSON codec.
//
// Input: optional type letters, then the answer body. When a line feed stands within the
// first 17 bytes, the bytes before it are the type letters and the bytes after it the body;
// otherwise the whole input is the body and there are no letters.
//
// A body that decodes is rendered with the letters; it is also written out again as JSON,
// which must decode to the same response. Fed to the scanner in small pieces, as the HTTP
// back-end feeds it, the body must decode exactly as when it is given whole. When the body
// is valid UTF-8, so is every text decoded from it. The whole input, taken as SQL text, is encoded
// as a request, which must be one valid JSON object that gives the text back (each byte that does
// not begin a valid UTF-8 sequence as U+FFFD).

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/http/json_codec.h"
#include "check/render.h"
#include "core/value.h"

namespace {

[[noreturn]] void fail(const char* what, int line) {
    std::fprintf(stderr, "fuzz_decode.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}

#define CHECK(cond)                         \
    do {                                    \
        if (!(cond)) fail(#cond, __LINE__); \
    } while (0)

// Length of the valid UTF-8 sequence at the front of `s`, or 0 when its first byte does not
// begin one (shortest forms only, no surrogates, nothing beyond U+10FFFF).
std::size_t utf8Length(std::string_view s) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    auto inRange = [&](std::size_t i, unsigned lo, unsigned hi) {
        return i < s.size() && at(i) >= lo && at(i) <= hi;
    };
    const unsigned c = at(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return inRange(1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = c == 0xED ? 0x9F : 0xBF;
        return inRange(1, lo, hi) && inRange(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
        return inRange(1, lo, hi) && inRange(2, 0x80, 0xBF) && inRange(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// The text with every byte that does not begin a valid UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8Length(s.substr(i));
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool isValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8Length(s.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void checkValidUtf8(const slt::Value& v) {
    if (const auto* t = std::get_if<std::string>(&v.v)) {
        CHECK(isValidUtf8(*t));
    } else if (const auto* l = std::get_if<slt::ValueList>(&v.v)) {
        for (const slt::Value& e : *l)
            checkValidUtf8(e);
    } else if (const auto* m = std::get_if<slt::ValueMap>(&v.v)) {
        for (const auto& [key, value] : *m) {
            CHECK(isValidUtf8(key));
            checkValidUtf8(value);
        }
    }
}

void checkValidUtf8(const slt::QueryResponse& r) {
    for (const slt::Column& c : r.Columns)
        CHECK(isValidUtf8(c.Name) && isValidUtf8(c.Type));
    for (const slt::Row& row : r.Rows) {
        for (const slt::Value& v : row)
            checkValidUtf8(v);
    }
    if (r.Error) CHECK(isValidUtf8(r.Error->Code) && isValidUtf8(r.Error->Message));
}

// Accepts one JSON object whose one member is "sql", a string, and keeps that string.
struct RequestReader : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RequestReader> {
    enum Step { kObject, kKey, kValue, kEnd, kDone };
    int step = kObject;
    std::string sql;

    bool Default() { return false; }
    bool StartObject() { return step++ == kObject; }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        return step++ == kKey && std::string_view(s, n) == "sql";
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (step++ != kValue) return false;
        sql.assign(s, n);
        return true;
    }
    bool EndObject(rapidjson::SizeType members) { return step++ == kEnd && members == 1; }
};

void checkRequest(std::string_view sql) {
    const std::string req = slt::encodeQueryRequest(sql);
    CHECK(req.starts_with("{\"sql\":\"") && req.ends_with("\"}"));
    for (std::size_t i = 0; i < req.size(); ++i) {
        const auto c = static_cast<unsigned char>(req[i]);
        CHECK(c >= 0x20 && c != '<' && c != '>' && c != '&');
        if (c == 0xE2 && i + 2 < req.size()) {
            // U+2028 and U+2029 are always escaped.
            CHECK(!(static_cast<unsigned char>(req[i + 1]) == 0x80 &&
                    (static_cast<unsigned char>(req[i + 2]) == 0xA8 ||
                     static_cast<unsigned char>(req[i + 2]) == 0xA9)));
        }
    }
    std::string appended = "x";
    slt::appendQueryRequest(appended, sql);
    CHECK(appended == "x" + req);

    RequestReader request;
    rapidjson::MemoryStream ms(req.data(), req.size());
    rapidjson::Reader reader;
    CHECK(reader.Parse<rapidjson::kParseValidateEncodingFlag>(ms, request));
    CHECK(request.step == RequestReader::kDone);
    const std::string_view got = request.sql;
    CHECK(got == validUtf8(sql));
}

// Writes a response as JSON that decodes to the same response. Strings keep their bytes
// (the decoder does not check UTF-8); numbers carry 17 significant digits.
class Writer {
  public:
    std::string out;

    void response(const slt::QueryResponse& r) {
        out += "{\"columns\":[";
        for (std::size_t i = 0; i < r.Columns.size(); ++i) {
            if (i > 0) out += ',';
            out += "{\"name\":";
            string(r.Columns[i].Name);
            out += ",\"type\":";
            string(r.Columns[i].Type);
            out += '}';
        }
        out += "],\"rows\":[";
        for (std::size_t i = 0; i < r.Rows.size(); ++i) {
            if (i > 0) out += ',';
            out += '[';
            for (std::size_t k = 0; k < r.Rows[i].size(); ++k) {
                if (k > 0) out += ',';
                value(r.Rows[i][k]);
            }
            out += ']';
        }
        out += "],\"error\":";
        if (r.Error) {
            out += "{\"code\":";
            string(r.Error->Code);
            out += ",\"message\":";
            string(r.Error->Message);
            out += '}';
        } else {
            out += "null";
        }
        out += '}';
    }

  private:
    void string(std::string_view s) {
        out += '"';
        for (char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += ch;
            } else if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
        out += '"';
    }

    // Nesting is bounded by the input's length, so recursion is fine here.
    void value(const slt::Value& v) {
        switch (v.kind()) {
            case slt::Value::Kind::Absent:
                out += "null";
                return;
            case slt::Value::Kind::Bool:
                out += std::get<bool>(v.v) ? "true" : "false";
                return;
            case slt::Value::Kind::Double: {
                char buf[40];
                std::snprintf(buf, sizeof buf, "%.17g", std::get<double>(v.v));
                out += buf;
                return;
            }
            case slt::Value::Kind::Text:
                string(std::get<std::string>(v.v));
                return;
            case slt::Value::Kind::List: {
                out += '[';
                const slt::ValueList& l = std::get<slt::ValueList>(v.v);
                for (std::size_t i = 0; i < l.size(); ++i) {
                    if (i > 0) out += ',';
                    value(l[i]);
                }
                out += ']';
                return;
            }
            case slt::Value::Kind::Map: {
                out += '{';
                const slt::ValueMap& m = std::get<slt::ValueMap>(v.v);
                for (std::size_t i = 0; i < m.size(); ++i) {
                    if (i > 0) out += ',';
                    string(m[i].first);
                    out += ':';
                    value(m[i].second);
                }
                out += '}';
                return;
            }
            case slt::Value::Kind::Int:
            case slt::Value::Kind::DateTime:
                break;
        }
        fail("the decoder made an integer or a date-time", __LINE__);
    }
};

bool sameResponse(const slt::QueryResponse& a, const slt::QueryResponse& b) {
    if (a.Columns.size() != b.Columns.size()) return false;
    for (std::size_t i = 0; i < a.Columns.size(); ++i) {
        if (a.Columns[i].Name != b.Columns[i].Name || a.Columns[i].Type != b.Columns[i].Type) {
            return false;
        }
    }
    if (a.Rows != b.Rows) return false;
    if (a.Error.has_value() != b.Error.has_value()) return false;
    return !a.Error || (a.Error->Code == b.Error->Code && a.Error->Message == b.Error->Message);
}

// Map keys are unique in every decoded map.
void checkUniqueKeys(const slt::Value& v) {
    if (const auto* l = std::get_if<slt::ValueList>(&v.v)) {
        for (const slt::Value& e : *l)
            checkUniqueKeys(e);
    } else if (const auto* m = std::get_if<slt::ValueMap>(&v.v)) {
        for (std::size_t i = 0; i < m->size(); ++i) {
            for (std::size_t k = i + 1; k < m->size(); ++k)
                CHECK((*m)[i].first != (*m)[k].first);
            checkUniqueKeys((*m)[i].second);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view typeStr;
    std::string_view body = input;
    if (const std::size_t nl = input.substr(0, 17).find('\n'); nl != std::string_view::npos) {
        typeStr = input.substr(0, nl);
        body = input.substr(nl + 1);
    }

    const slt::Result<slt::QueryResponse> resp = slt::decodeQueryResponse(body);

    slt::JsonValueScanner scanner;
    const std::size_t pieceSize = 1 + body.size() % 7;
    for (std::size_t at = 0; at < body.size(); at += pieceSize)
        scanner.feed(body.substr(at, pieceSize));
    scanner.finish();
    const slt::Result<slt::QueryResponse> inPieces = slt::decodeQueryResponse(scanner);
    CHECK(inPieces.has_value() == resp.has_value());
    if (resp) {
        CHECK(sameResponse(*resp, *inPieces));
    } else {
        CHECK(inPieces.error().text() == resp.error().text());
    }

    if (resp) {
        if (isValidUtf8(body)) checkValidUtf8(*resp);
        std::size_t total = 0;
        for (const slt::Row& row : resp->Rows) {
            total += row.size();
            for (const slt::Value& v : row)
                checkUniqueKeys(v);
        }
        const std::vector<std::string> vals = slt::formatResults(*resp, typeStr);
        CHECK(vals.size() == total);
        std::size_t at = 0;
        for (const slt::Row& row : resp->Rows) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                const char letter = i < typeStr.size() ? typeStr[i] : 'T';
                CHECK(vals[at++] == slt::formatValue(row[i], letter));
            }
        }

        Writer w;
        w.response(*resp);
        const slt::Result<slt::QueryResponse> again = slt::decodeQueryResponse(w.out);
        if (!again) {
            std::fprintf(stderr, "re-encoded: %s\nerror: %s\n", w.out.c_str(),
                         again.error().text().c_str());
        }
        CHECK(again.has_value());
        CHECK(sameResponse(*resp, *again));
    } else {
        CHECK(!resp.error().text().empty());
    }

    checkRequest(input);
    return 0;
}
