#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace slt {

// How the text form of a type's values becomes a result value. The date and time decodings
// come last.
enum class PgDecoding : std::uint8_t {
    Text,  // the text form unchanged
    Bool,
    Int,
    Float,
    Bytea,
    Date,
    Timestamp,
    Timestamptz,
    Time,
    Timetz,
};

constexpr bool pgIsDateTime(PgDecoding d) {
    return d >= PgDecoding::Date;
}

// A built-in PostgreSQL type: its fixed number, its upper-case name ("INT4", "_TEXT") and
// how its values are decoded.
struct PgType {
    unsigned oid;
    std::string_view name;
    PgDecoding decoding;
};

// The built-in type with that number, or a nameless type decoded as text for any other
// number (a user-defined type, for instance).
PgType pgType(unsigned oid);

// The upper-case name of a built-in type, or "" when the number is not one of them.
std::string pgTypeName(unsigned oid);

}  // namespace slt
