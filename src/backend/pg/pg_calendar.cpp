/*
 * Converts between proleptic Gregorian dates and counts of days from 1970-01-01. Floor division
 * keeps dates before the epoch rounding the same way as those after it. Weekday and
 * secondsFromCivil build on the day count that daysFromCivil gives.
 */
#include "backend/pg/pg_calendar.h"

namespace slt::pg {

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // Plain division truncates toward zero, so a nonzero remainder with differing signs steps the
    // quotient down: -1 / 400 gives 0, floorDiv gives -1.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool isLeap(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(std::int64_t year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    // Counts years from March, so the leap day ends the year; for 1970-01-01, year 1969, era 4,
    // yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv(year, 400);
    const std::int64_t yoe = year - era * 400;
    const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::int64_t yearOfDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = floorDiv(days, 146097);
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return yoe + era * 400 + (month <= 2 ? 1 : 0);
}

int weekday(std::int64_t days) {
    // 1970-01-01 was a Thursday (4); days -1 gives 3, a Wednesday.
    return static_cast<int>(days + 4 - 7 * floorDiv(days + 4, 7));
}

std::int64_t secondsFromCivil(std::int64_t year, int month, int day, int hour, int minute,
                              int second) {
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace slt::pg
