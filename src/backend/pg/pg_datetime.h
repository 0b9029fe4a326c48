#pragma once

#include <optional>
#include <string_view>

#include "core/value.h"

// Reading the text the server prints for date and time values, in each of its output styles.
namespace slt::pg {

// The output style of dates and times on a connection (its DateStyle setting).
struct DateStyle {
    enum class Form { Iso, Sql, Postgres, German } form = Form::Iso;
    bool dayFirst = false;  // the DMY field order; read by the SQL and Postgres forms
};

// The style of a DateStyle setting as the server reports it ("ISO, MDY", "German, DMY");
// ISO for a text that names no style.
DateStyle parseDateStyle(std::string_view reported);

// A date or time value as printed: its fields, and the zone printed with it.
struct PrintedTime {
    DateTime fields;                               // year 0 is 1 BC; no offset or zone yet
    std::optional<int> offset;                     // a numeric offset, seconds east of UTC
    std::optional<std::string_view> abbreviation;  // a zone abbreviation, as printed
};

// A date: "2024-01-02", "01/02/2024", "02.01.2024", "01-02-2024", with " BC" for years
// before 1.
std::optional<PrintedTime> readDate(std::string_view text, DateStyle style);

// A timestamp, with a zone when `withZone` (for timestamptz): "2024-01-02 03:04:05+01",
// "01/02/2024 03:04:05.5 CET", "Tue Jan 02 03:04:05 2024 CET" and so on.
std::optional<PrintedTime> readTimestamp(std::string_view text, DateStyle style, bool withZone);

// A time of day, with a numeric offset when `withOffset` (for timetz); the same in every
// style: "12:34:56.789", "24:00:00", "12:34:56+05:30".
std::optional<PrintedTime> readTime(std::string_view text, bool withOffset);

// The offset that a numeric zone abbreviation stands for: "+05", "-0330", "+05:30".
std::optional<int> numericAbbreviationOffset(std::string_view abbr);

}  // namespace slt::pg
