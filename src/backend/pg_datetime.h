#pragma once

#include <optional>
#include <string_view>

#include "backend/value.h"

// Reading the text the server prints for date and time values.
namespace slt::pg {

// A date or time value as printed: its fields, and the offset printed with it.
struct PrintedTime {
    DateTime fields;            // year 0 is 1 BC; no offset or zone yet
    std::optional<int> offset;  // a numeric offset, seconds east of UTC
};

// A date: "2024-01-02", with " BC" for years before 1.
std::optional<PrintedTime> readDate(std::string_view text);

// A timestamp, with an offset when `withZone` (for timestamptz): "2024-01-02 03:04:05+01".
std::optional<PrintedTime> readTimestamp(std::string_view text, bool withZone);

// A time of day, with a numeric offset when `withOffset` (for timetz): "12:34:56.789",
// "24:00:00", "12:34:56+05:30".
std::optional<PrintedTime> readTime(std::string_view text, bool withOffset);

}  // namespace slt::pg
