#pragma once

#include <cstdint>

// Calendar arithmetic on the proleptic Gregorian calendar, where year 0 is 1 BC.
namespace slt::pg {

// a / b rounded toward negative infinity (b > 0).
std::int64_t floorDiv(std::int64_t a, std::int64_t b);

bool isLeap(std::int64_t year);
int daysInMonth(std::int64_t year, int month);

// Days from 1970-01-01 to the given date.
std::int64_t daysFromCivil(std::int64_t year, int month, int day);

// The year of the day that lies `days` days after 1970-01-01.
std::int64_t yearOfDays(std::int64_t days);

// The day of the week of the day that lies `days` days after 1970-01-01; 0 for Sunday.
int weekday(std::int64_t days);

// Seconds from 1970-01-01 00:00 to the given local date and time of day.
std::int64_t secondsFromCivil(std::int64_t year, int month, int day, int hour, int minute,
                              int second);

}  // namespace slt::pg
