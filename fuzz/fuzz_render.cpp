// Fuzz target for value rendering and row sorting.
//
// The input is read as a program that builds values of every kind: absent, booleans,
// doubles (any bit pattern, or one of a list of awkward values), integers, texts of any
// bytes, date-times with any fields, and lists and maps nested to any depth. Each value is
// rendered with the letters I, R, T and one taken from the input, and checked against what
// can be told about it independently (texts read back with strtod, integers with
// from_chars). The rendered texts are then sorted as rows.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "check/render.h"
#include "check/sort.h"
#include "core/value.h"

namespace {

// Prints the failed condition with this file's name and line, then aborts, so the fuzzer keeps the
// input as a crash.
[[noreturn]] void fail(const char* what, int line) {
    std::fprintf(stderr, "fuzz_render.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}

// The do-while wrapper makes each use a single statement, so CHECK can be the body of an unbraced
// if, as in checkValue's map case.
#define CHECK(cond)                         \
    do {                                    \
        if (!(cond)) fail(#cond, __LINE__); \
    } while (0)

constexpr double kInf = std::numeric_limits<double>::infinity();
// Exactly 2^63, the first double past the int64 range; the saturation bounds in refDoubleToInt are
// measured against it.
constexpr double kTwoPow63 = 9223372036854775808.0;

double pickDouble(FuzzedDataProvider& in) {
    static constexpr double kAwkward[] = {
        0.0,
        -0.0,
        kInf,
        -kInf,
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
        kTwoPow63,
        -kTwoPow63,
        9223372036854774784.0,  // the largest double below 2^63
        -9223372036854774784.0,
        0.5,
        -0.5,
        2.5,
        999.5,
        999.4999999999999,
        0.00012345,
        0.000012345,
        1e-5,
        123456.7,
        1234567.5,
        9007199254740993.0,
        1e21,
        0.1 + 0.2,
    };
    // A byte below the table's size picks an awkward value. Any other byte takes the next eight
    // input bytes as raw bits, so NaN payloads, subnormals and every other pattern can appear.
    const auto pick = in.ConsumeIntegral<std::uint8_t>();
    if (pick < std::size(kAwkward)) return kAwkward[pick];
    return std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
}

slt::DateTime pickDateTime(FuzzedDataProvider& in) {
    // Fields are raw integers with no calendar checks, so a zero month or negative nanoseconds
    // still reach the renderer.
    slt::DateTime t;
    t.year = in.ConsumeIntegral<std::int64_t>();
    t.month = in.ConsumeIntegral<int>();
    t.day = in.ConsumeIntegral<int>();
    t.hour = in.ConsumeIntegral<int>();
    t.minute = in.ConsumeIntegral<int>();
    t.second = in.ConsumeIntegral<int>();
    t.nanos = in.ConsumeIntegral<int>();
    t.offsetSeconds = in.ConsumeIntegral<int>();
    t.zone = in.ConsumeRandomLengthString(8);
    return t;
}

// One value; lists and maps are built without recursion, so any depth the input pays for
// is possible.
slt::Value buildValue(FuzzedDataProvider& in) {
    // A container still being filled, with the number of children it is still waiting for.
    struct Open {
        slt::Value v;
        std::size_t left;
    };
    std::vector<Open> open;
    for (;;) {
        slt::Value v;
        // Once the input is spent, the provider returns the range's minimum. Every pending slot
        // then fills with absent values, so the loop always ends.
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            // Leaves v default-constructed, which is the absent value.
            case 0:
                break;
            case 1:
                v = slt::Value::boolean(in.ConsumeBool());
                break;
            case 2:
                v = slt::Value::real(pickDouble(in));
                break;
            case 3:
                v = slt::Value::integer(in.ConsumeIntegral<std::int64_t>());
                break;
            case 4:
                v = slt::Value::text(in.ConsumeRandomLengthString(64));
                break;
            case 5:
                v = slt::Value::dateTime(pickDateTime(in));
                break;
            default: {
                const bool isList = in.ConsumeBool();
                slt::Value c = isList ? slt::Value::list({}) : slt::Value::map({});
                const auto n = in.ConsumeIntegralInRange<std::size_t>(0, 6);
                // An empty container is finished at once. One with n children is pushed as open,
                // and the loop goes on to build its first child.
                if (n == 0) {
                    v = std::move(c);
                    break;
                }
                open.push_back({std::move(c), n});
                continue;
            }
        }
        // Put the finished value into the innermost open container, closing the ones
        // that are full.
        for (;;) {
            if (open.empty()) return v;
            Open& o = open.back();
            if (auto* l = std::get_if<slt::ValueList>(&o.v.v)) {
                l->push_back(std::move(v));
            } else {
                auto& m = std::get<slt::ValueMap>(o.v.v);
                std::string key = in.ConsumeRandomLengthString(8);
                auto same = std::find_if(m.begin(), m.end(),
                                         [&key](const auto& kv) { return kv.first == key; });
                // A repeated key overwrites the earlier value instead of adding a member, which
                // keeps keys unique; it still uses up one of the map's slots.
                if (same != m.end()) {
                    same->second = std::move(v);
                } else {
                    m.emplace_back(std::move(key), std::move(v));
                }
            }
            // Example: a list opened with n = 2 takes its first child and breaks out with left 1.
            // After the second child left is 0, so the list becomes v and is popped. The next pass
            // places it into its parent, or returns it when nothing is open.
            if (--o.left > 0) break;
            v = std::move(o.v);
            open.pop_back();
        }
    }
}

// Reference conversion: NaN gives 0, values from 2^63 up give INT64_MAX, values below -2^63 give
// INT64_MIN, and the rest truncate toward zero. -2^63 itself is in range and converts exactly.
std::int64_t refDoubleToInt(double d) {
    if (std::isnan(d)) return 0;
    if (d >= kTwoPow63) return std::numeric_limits<std::int64_t>::max();
    if (d < -kTwoPow63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(d));
}

std::string decimal(std::int64_t i) {
    return std::to_string(i);
}

// An optional sign, then decimal digits only, within the int64 range.
std::optional<std::int64_t> refParseInt(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // s is non-empty here because digits is. from_chars rejects a leading '+', so it is dropped;
    // '-' is left for from_chars to read. Magnitudes beyond int64 come back as an error and give
    // nothing.
    std::string_view num = s[0] == '+' ? s.substr(1) : s;
    std::int64_t v = 0;
    const auto r = std::from_chars(num.data(), num.data() + num.size(), v);
    if (r.ec != std::errc() || r.ptr != num.data() + num.size()) return std::nullopt;
    return v;
}

// Whole-text strtod, or nothing.
std::optional<double> strtodWhole(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    // A partial parse leaves end short of the size and is rejected. So is text with an embedded
    // NUL, because c_str stops strtod there.
    if (end != s.c_str() + s.size()) return std::nullopt;
    return d;
}

// NaNs count as equal whatever their payloads. 0.0 and -0.0 also compare equal, so callers check
// the sign bit separately.
bool sameDouble(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// A double that parseDoubleText accepts reads the same with strtod once the digit
// separators are gone.
void checkParsedDouble(std::string_view s, std::optional<double> got) {
    if (!got) return;
    std::string plain;
    for (char c : s) {
        if (c != '_') plain += c;
    }
    const std::optional<double> ref = strtodWhole(plain);
    CHECK(ref.has_value());
    CHECK(sameDouble(*got, *ref));
    // The sign must agree, so "-0" must read as negative zero; the sign of a NaN is not checked.
    CHECK(std::signbit(*got) == std::signbit(*ref) || std::isnan(*got));
}

// The real form holds the three-digit rounding of the value, and is scientific exactly when
// the rounded value's exponent is below -4 or at least 3.
void checkRealForm(double d, const std::string& out) {
    CHECK(out == slt::realForm(d));
    if (std::isnan(d)) {
        CHECK(out == "NaN");
        return;
    }
    if (std::isinf(d)) {
        CHECK(out == (d > 0 ? "+Inf" : "-Inf"));
        return;
    }
    // The sign bit alone decides the leading minus, so -0.0 must render with '-'.
    CHECK(std::signbit(d) == (out[0] == '-'));
    char buf[48];
    // "%.2e" rounds to three significant digits. For example, 123456.7 gives "1.23e+05", exponent
    // 5, so the real form must be scientific. 0.00012345 gives exponent -4 and must stay fixed,
    // while 0.000012345 gives -5 and is scientific.
    std::snprintf(buf, sizeof buf, "%.2e", d);
    const std::optional<double> want = strtodWhole(buf);
    const std::optional<double> have = strtodWhole(out);
    // The two are compared as numbers, not text, so the renderer may spell the mantissa and
    // exponent its own way.
    CHECK(want && have && *want == *have);
    if (d != 0) {
        const int e = std::atoi(std::strchr(buf, 'e') + 1);
        CHECK((out.find('e') != std::string::npos) == (e < -4 || e >= 3));
    }
    // What the renderer writes, its own parser reads, unless rounding took it past the
    // largest double (1.8e+308).
    const std::optional<double> back = slt::parseDoubleText(out);
    // Example: the largest double rounds to "1.80e+308", which strtod reads as infinity, so the
    // renderer's own parser must reject that output.
    if (std::isfinite(*have)) {
        CHECK(back && *back == *have);
    } else {
        CHECK(!back);
    }
}

// The shortest form reads back as the same double.
void checkShortestForm(double d, const std::string& out) {
    CHECK(out == slt::shortestForm(d));
    if (std::isnan(d)) {
        CHECK(out == "NaN");
        return;
    }
    if (std::isinf(d)) {
        CHECK(out == (d > 0 ? "+Inf" : "-Inf"));
        return;
    }
    const std::optional<double> back = strtodWhole(out);
    // An exact round trip, the sign of zero included.
    CHECK(back && *back == d && std::signbit(*back) == std::signbit(d));
}

void checkValue(const slt::Value& v, char letter) {
    const std::string out = slt::formatValue(v, letter);
    switch (v.kind()) {
        case slt::Value::Kind::Absent:
            CHECK(out == "NULL");
            return;
        case slt::Value::Kind::Bool: {
            const bool b = std::get<bool>(v.v);
            if (letter == 'R') {
                CHECK(out == (b ? "true" : "false"));
            } else {
                CHECK(out == (b ? "1" : "0"));
            }
            return;
        }
        case slt::Value::Kind::Int: {
            const std::int64_t i = std::get<std::int64_t>(v.v);
            if (letter == 'R') {
                // Integers under R pass through double, so values beyond 2^53 may be rounded
                // before the three-digit rounding.
                checkRealForm(static_cast<double>(i), out);
            } else {
                CHECK(out == decimal(i));
                CHECK(slt::parseIntText(out) == i);
            }
            return;
        }
        case slt::Value::Kind::Double: {
            const double d = std::get<double>(v.v);
            // doubleToInt is checked on every double, whatever the letter.
            CHECK(slt::doubleToInt(d) == refDoubleToInt(d));
            if (letter == 'R') {
                checkRealForm(d, out);
            } else if (letter == 'I' || (std::isfinite(d) && std::trunc(d) == d)) {
                CHECK(out == decimal(refDoubleToInt(d)));
            } else {
                checkShortestForm(d, out);
            }
            return;
        }
        case slt::Value::Kind::Text: {
            const std::string& s = std::get<std::string>(v.v);
            const std::optional<std::int64_t> asInt = slt::parseIntText(s);
            CHECK(asInt == refParseInt(s));
            const std::optional<double> asDouble = slt::parseDoubleText(s);
            checkParsedDouble(s, asDouble);
            // Under I, text that is not an integer renders as 0. Under R, text that is not a
            // double renders as "0".
            if (letter == 'I') {
                CHECK(out == decimal(asInt.value_or(0)));
            } else if (letter == 'R') {
                if (asDouble) {
                    checkRealForm(*asDouble, out);
                } else {
                    CHECK(out == "0");
                }
            } else {
                CHECK(out == s);
            }
            return;
        }
        case slt::Value::Kind::DateTime:
        case slt::Value::Kind::List:
        case slt::Value::Kind::Map:
            // Date-times, lists and maps render the same way under every letter; beyond the
            // generic form, only their brackets are checked.
            CHECK(out == slt::genericForm(v));
            CHECK(!out.empty());
            if (v.kind() == slt::Value::Kind::List) CHECK(out.front() == '[' && out.back() == ']');
            if (v.kind() == slt::Value::Kind::Map)
                CHECK(out.starts_with("map[") && out.back() == ']');
            return;
    }
}

// Rows compared value by value, a proper prefix first: the order of vectors of strings.
std::vector<std::string> refSortRows(const std::vector<std::string>& vals, std::int64_t ncols) {
    // A non-positive width, or no values, leaves the order unchanged; ncols of -1, for example,
    // returns vals as given.
    if (ncols < 1 || vals.empty()) return vals;
    // A width above the value count makes a single row, so huge widths from raw input behave like
    // one row.
    const std::size_t width = static_cast<std::uint64_t>(ncols) >= vals.size()
                                  ? vals.size()
                                  : static_cast<std::size_t>(ncols);
    std::vector<std::vector<std::string>> rows;
    // The last row may be short. As a proper prefix of an otherwise equal row, it sorts first.
    for (std::size_t i = 0; i < vals.size(); i += width) {
        const std::size_t end = std::min(vals.size(), i + width);
        rows.emplace_back(vals.begin() + static_cast<std::ptrdiff_t>(i),
                          vals.begin() + static_cast<std::ptrdiff_t>(end));
    }
    // Vectors of strings compare element by element, which gives the row order sortRows must
    // match.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.insert(out.end(), row.begin(), row.end());
    return out;
}

void checkSort(const std::vector<std::string>& vals, std::int64_t ncols) {
    const std::vector<std::string> want = refSortRows(vals, ncols);
    CHECK(slt::sortRows(std::span<const std::string>(vals), ncols) == want);
    // The views point into vals, which outlives them, so both sortRows overloads see the same
    // bytes.
    const std::vector<std::string_view> views(vals.begin(), vals.end());
    const std::vector<std::string_view> sortedViews =
        slt::sortRows(std::span<const std::string_view>(views), ncols);
    CHECK(sortedViews.size() == want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        CHECK(sortedViews[i] == want[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // Any byte, so the fourth rendering also reaches letters outside I, R and T.
    const char ownLetter = static_cast<char>(in.ConsumeIntegral<std::uint8_t>());
    const std::string typeStr = in.ConsumeRandomLengthString(8);
    const auto widthPick = in.ConsumeIntegral<std::uint8_t>();
    // Bytes below 240 give widths from -1 through 6; widthPick % 8 is an int, so 8 gives 0 - 1 =
    // -1. Other bytes take a raw int64 and reach zero, negatives and huge widths.
    const std::int64_t ncols =
        widthPick < 240 ? widthPick % 8 - 1 : in.ConsumeIntegral<std::int64_t>();

    std::vector<slt::Value> values;
    // At most 64 values; fewer when the input runs out first.
    while (in.remaining_bytes() > 0 && values.size() < 64)
        values.push_back(buildValue(in));

    std::vector<std::string> texts;
    for (const slt::Value& v : values) {
        for (char letter : {'I', 'R', 'T', ownLetter})
            checkValue(v, letter);
        // Raw texts join the sort input alongside the rendered strings.
        if (const auto* s = std::get_if<std::string>(&v.v)) texts.push_back(*s);
    }

    // The values as rows of a response, `ncols` to a row where that is a width.
    slt::QueryResponse resp;
    // Widths outside 1 to 8 fall back to 3; ncols of -1, for example, gives rows of three, the
    // last possibly shorter.
    const std::size_t width = ncols >= 1 && ncols <= 8 ? static_cast<std::size_t>(ncols) : 3;
    for (std::size_t i = 0; i < values.size(); i += width) {
        resp.Rows.emplace_back(
            values.begin() + static_cast<std::ptrdiff_t>(i),
            values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), i + width)));
    }
    const std::vector<std::string> rendered = slt::formatResults(resp, typeStr);
    CHECK(rendered.size() == values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t col = i % width;
        // Columns past the end of typeStr render as T, matching what formatResults does per value.
        const char letter = col < typeStr.size() ? typeStr[col] : 'T';
        CHECK(rendered[i] == slt::formatValue(values[i], letter));
    }

    texts.insert(texts.end(), rendered.begin(), rendered.end());
    // Sorting uses the raw ncols, not the fallback width, so non-positive and oversized widths are
    // exercised too.
    checkSort(texts, ncols);
    checkSort(rendered, ncols);
    return 0;
}
