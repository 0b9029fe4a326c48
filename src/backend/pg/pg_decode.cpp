/*
 * Turns the text the server prints for a result value into a Value, chosen by the decoding of the
 * column's type. Booleans, integers, floats, bytea and plain text are read here. Dates and times
 * go through the pg_datetime readers, which take the connection's DateStyle. A timestamptz then
 * gets its offset, either printed or resolved through the session's zone in the ZoneCache that the
 * decoder owns, and the abbreviation the cache gives for that zone at that instant. Any text that
 * does not read becomes a "cannot parse" error.
 */
#include "backend/pg/pg_decode.h"

#include <charconv>
#include <limits>
#include <optional>

#include "backend/pg/pg_calendar.h"
#include "backend/pg/pg_timezone.h"

namespace slt {

namespace {

// A value quoted for an error message, cut when long.
std::string quoted(std::string_view s) {
    // A 100-byte text keeps its first 64 bytes and gets "..." after them, so the error message
    // stays short.
    constexpr std::size_t kMax = 64;
    std::string out = "\"";
    out += s.substr(0, kMax);
    if (s.size() > kMax) out += "...";
    out += '"';
    return out;
}

Error parseError(std::string_view text, std::string_view type) {
    return Error("cannot parse " + quoted(text) + " as " + std::string(type));
}

// The whole text must be a number. For "12x" from_chars stops at 'x', so ptr != end and the result
// is empty. A value past int64 gives result_out_of_range and fails the same way.
std::optional<std::int64_t> parseInt(std::string_view s) {
    std::int64_t v = 0;
    const char* end = s.data() + s.size();
    // A leading plus is refused before from_chars is asked.
    if (!s.empty() && s.front() == '+') return std::nullopt;
    const auto r = std::from_chars(s.data(), end, v);
    if (r.ec != std::errc() || r.ptr != end || s.empty()) return std::nullopt;
    return v;
}

std::optional<double> parseDouble(std::string_view s) {
    // The three special spellings are matched exactly, before from_chars is asked.
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    if (s.empty() || s.front() == '+') return std::nullopt;
    double v = 0;
    const char* end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, v, std::chars_format::general);
    // A partial read fails the value: for "1.5e" the read stops before 'e'.
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    return v;
}

// Gives -1 for any other byte, and the caller refuses the pair when it sees it.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The hex form: \x and two hexadecimal digits per byte.
std::optional<std::string> parseByteaHex(std::string_view s) {
    // An odd count leaves half a byte, so "abc" fails; an empty text gives an empty value.
    if (s.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "4f" gives 4*16+15 = 79.
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// The escape form: \\ for a backslash, \ and three octal digits for any byte.
std::optional<std::string> parseByteaEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out.push_back(s[i]);
        } else if (i + 1 < s.size() && s[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
        } else if (i + 3 < s.size() && s[i + 1] <= '3' && octal(s[i + 1]) && octal(s[i + 2]) &&
                   octal(s[i + 3])) {
            out.push_back(
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            // A lone backslash, or one followed by anything else, fails the whole value.
            return std::nullopt;
        }
    }
    return out;
}

std::optional<std::string> parseBytea(std::string_view s) {
    // Only the "\x" prefix selects hex; every other text is read as the escape form.
    if (s.starts_with("\\x")) return parseByteaHex(s.substr(2));
    return parseByteaEscape(s);
}

}  // namespace

PgTextDecoder::PgTextDecoder(std::string zoneinfoDir)
    : zones_(std::make_unique<pg::ZoneCache>(std::move(zoneinfoDir))) {}

PgTextDecoder::~PgTextDecoder() = default;

Result<Value> PgTextDecoder::decode(const PgType& type, std::string_view t,
                                    const PgTextSettings& s) {
    switch (type.decoding) {
        case PgDecoding::Bool:
            // Any text beginning with 't' is true and every other text is false; this case never
            // fails.
            return Value::boolean(t.starts_with('t'));
        case PgDecoding::Int:
            if (const auto v = parseInt(t)) return Value::integer(*v);
            break;
        case PgDecoding::Float:
            if (const auto v = parseDouble(t)) return Value::real(*v);
            break;
        case PgDecoding::Bytea:
            // The decoded bytes are carried in a text Value unchanged, zero bytes included.
            if (auto v = parseBytea(t)) return Value::text(std::move(*v));
            break;
        case PgDecoding::Text:
            // text, varchar, bpchar, "char" and every type without a decoding of its own.
            return Value::text(std::string(t));
        default:
            return decodeDateTime(type, t, s);
    }
    // Reached only when the integer, float or bytea text did not read.
    return std::unexpected(parseError(t, type.name));
}

Result<Value> PgTextDecoder::decodeDateTime(const PgType& type, std::string_view t,
                                            const PgTextSettings& s) {
    const PgDecoding d = type.decoding;
    // For date, timestamp and timestamptz, the infinities pass through as text. For time and
    // timetz they go on to the readers like any other text.
    const bool infinite = t == "infinity" || t == "-infinity";
    if (infinite &&
        (d == PgDecoding::Date || d == PgDecoding::Timestamp || d == PgDecoding::Timestamptz)) {
        return Value::text(std::string(t));
    }
    // p stays empty for a decoding that none of the branches below names, and that ends in a parse
    // error.
    std::optional<pg::PrintedTime> p;
    if (d == PgDecoding::Date) p = pg::readDate(t, s.dateStyle);
    if (d == PgDecoding::Timestamp || d == PgDecoding::Timestamptz) {
        p = pg::readTimestamp(t, s.dateStyle, d == PgDecoding::Timestamptz);
    }
    if (d == PgDecoding::Time || d == PgDecoding::Timetz) {
        p = pg::readTime(t, d == PgDecoding::Timetz);
    }
    if (!p) return std::unexpected(parseError(t, type.name));
    DateTime dt = std::move(p->fields);
    // A time without a zone is tagged UTC.
    if (d == PgDecoding::Time) dt.zone = "UTC";
    if (d == PgDecoding::Timetz) dt.offsetSeconds = *p->offset;
    if (d != PgDecoding::Timestamptz) return Value::dateTime(std::move(dt));

    // Wall-clock seconds of the printed fields. They pick the abbreviation's offset in the zone,
    // and minus the offset they give the instant.
    const std::int64_t local =
        pg::secondsFromCivil(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second);
    // The ISO style prints a numeric offset. The other styles print an abbreviation instead, which
    // must be turned into seconds.
    std::optional<int> offset = p->offset;
    if (!offset) {
        // A zone abbreviation: the session's zone says which offset it stood for there, or
        // it is an offset itself ("+05", for a zone set as a bare offset).
        const pg::Zone* z = zones_->find(s.timeZone);
        // When the session zone is not found, z is null and only the numeric reading below is
        // tried.
        if (z != nullptr) offset = z->offsetOf(local, *p->abbreviation);
        if (!offset) offset = pg::numericAbbreviationOffset(*p->abbreviation);
        if (!offset) return std::unexpected(parseError(t, type.name));
    }
    dt.offsetSeconds = *offset;
    // Printed 03:00 at +01 gives local - 3600, the instant 02:00 UTC, at which the cache names the
    // zone.
    dt.zone = zones_->abbreviation(s.timeZone, local - *offset, *offset);
    return Value::dateTime(std::move(dt));
}

}  // namespace slt
