/*
 * Helpers for tests that check values decoded from the server: type numbers to name a column's
 * type, a builder of DateTime values whose time fields default, and a one-line description of any
 * Value for failure messages.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "core/value.h"

namespace slt::testing {

// Type numbers of the server's built-in types, as the wire protocol names them.
namespace pgtype {
constexpr unsigned kBool = 16, kBytea = 17, kInt2 = 21, kInt4 = 23, kInt8 = 20, kText = 25,
                   kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kNumeric = 1700, kDate = 1082,
                   kTime = 1083, kTimestamp = 1114, kTimestamptz = 1184, kTimetz = 1266;
}  // namespace pgtype

// A date-time with the given fields.
inline DateTime dt(std::int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0, int nanos = 0,
                   int offset = 0, std::string zone = "") {
    // Fields left out default to zero, and the zone to empty, so dt(y, mo, d) is midnight with no
    // offset and no zone.
    DateTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    t.nanos = nanos;
    t.offsetSeconds = offset;
    t.zone = std::move(zone);
    return t;
}

// A value in words, for test failure messages.
inline std::string describe(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Absent:
            return "absent";
        case Value::Kind::Bool:
            return std::get<bool>(v.v) ? "true" : "false";
        case Value::Kind::Double:
            // std::to_string prints a double with six decimals, so 0.1 reads "0.100000" and 1e-9
            // reads "0.000000"; values that differ past that place look alike here.
            return "double " + std::to_string(std::get<double>(v.v));
        case Value::Kind::Int:
            return "int " + std::to_string(std::get<std::int64_t>(v.v));
        case Value::Kind::Text:
            return "text \"" + std::get<std::string>(v.v) + "\"";
        case Value::Kind::DateTime: {
            const DateTime& t = v.dateTimeValue();
            // Fields are printed without zero padding, so a second of 5 with nanos of 7 reads
            // ":5.7", which is not a decimal fraction of a second.
            return "datetime " + std::to_string(t.year) + "-" + std::to_string(t.month) + "-" +
                   std::to_string(t.day) + " " + std::to_string(t.hour) + ":" +
                   std::to_string(t.minute) + ":" + std::to_string(t.second) + "." +
                   std::to_string(t.nanos) + " off " + std::to_string(t.offsetSeconds) +
                   " zone \"" + t.zone + "\"";
        }
        // Any kind without its own case, including any later added to Value, reads "other".
        default:
            return "other";
    }
}

}  // namespace slt::testing
