/*
 * Parses the text the server prints for dates, timestamps and times into PrintedTime values, using
 * a Scanner that reads the text from left to right. Each reader scans the date, then the clock,
 * then an optional numeric offset. Only at the end does finishDate apply " BC", require that all
 * text was used and check the day against its month, since the month's length needs the final
 * year. readTime leaves the date fields unscanned and turns 24:00:00 into hour 0 with the day
 * advanced.
 */
#include "backend/pg_datetime.h"

#include <cstdint>

#include "backend/pg_calendar.h"
#include "backend/pg_scanner.h"

namespace slt::pg {

namespace {

using Number = std::optional<std::int64_t>;

bool setDate(DateTime& dt, Number year, Number month, Number day) {
    // Only the day's lower bound is checked here; its upper bound waits for finishDate, which
    // knows the final year and so the month's length.
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1) return false;
    dt.year = *year;
    dt.month = static_cast<int>(*month);
    dt.day = static_cast<int>(*day);
    return true;
}

// yyyy-mm-dd (the year has four or more digits).
bool scanIsoDate(Scanner& sc, DateTime& dt) {
    const Number y = sc.number(1, 10);
    if (!y || !sc.eat('-')) return false;
    const Number m = sc.number(2, 2);
    if (!m || !sc.eat('-')) return false;
    return setDate(dt, y, m, sc.number(2, 2));
}

// hh:mm:ss[.ffffff]; `allow24` lets 24:00:00 through.
bool scanClock(Scanner& sc, DateTime& dt, bool allow24) {
    const Number h = sc.number(2, 2);
    if (!h || !sc.eat(':')) return false;
    const Number m = sc.number(2, 2);
    if (!m || *m > 59 || !sc.eat(':')) return false;
    const Number s = sc.number(2, 2);
    if (!s || *s > 59) return false;
    int nanos = 0;
    if (sc.eat('.')) {
        const auto f = sc.fraction(9);
        if (!f) return false;
        nanos = *f;
    }
    // The hour is checked after the fraction so that 24 passes only as exactly 24:00:00;
    // "24:00:00.5" and "24:01:00" both fail.
    if (*h > 23 && !(allow24 && *h == 24 && *m == 0 && *s == 0 && nanos == 0)) return false;
    dt.hour = static_cast<int>(*h);
    dt.minute = static_cast<int>(*m);
    dt.second = static_cast<int>(*s);
    dt.nanos = nanos;
    return true;
}

// +hh[:mm[:ss]] or -hh[:mm[:ss]], as seconds east of UTC.
std::optional<int> scanOffset(Scanner& sc) {
    int sign = 0;
    if (sc.eat('+')) {
        sign = 1;
    } else if (sc.eat('-')) {
        sign = -1;
    } else {
        return std::nullopt;
    }
    const Number h = sc.number(2, 2);
    if (!h || *h > 23) return std::nullopt;
    // Worked case: "-05:30" gives 5*3600 + 30*60 = 19800 seconds, returned as -19800.
    std::int64_t secs = *h * 3600;
    // Minutes, then seconds, are read only while a colon follows, so "+01" stops after the hours.
    for (const std::int64_t unit : {60, 1}) {
        if (!sc.eat(':')) break;
        const Number n = sc.number(2, 2);
        if (!n || *n > 59) return std::nullopt;
        secs += *n * unit;
    }
    return static_cast<int>(sign * secs);
}

// Applies a trailing " BC" and checks the day against its month.
bool finishDate(Scanner& sc, DateTime& dt) {
    if (sc.eat(" BC")) {
        if (dt.year < 1) return false;
        // Year n BC becomes 1 - n, so 1 BC is year 0 and 44 BC is -43; a printed year below 1
        // cannot also carry " BC".
        dt.year = 1 - dt.year;
    }
    // The day is compared after the BC conversion, so the month's length follows the converted
    // year.
    return sc.done() && dt.day <= daysInMonth(dt.year, dt.month);
}

}  // namespace

std::optional<PrintedTime> readDate(std::string_view t) {
    Scanner sc(t);
    PrintedTime p;
    if (!scanIsoDate(sc, p.fields) || !finishDate(sc, p.fields)) return std::nullopt;
    return p;
}

std::optional<PrintedTime> readTimestamp(std::string_view t, bool withZone) {
    Scanner sc(t);
    PrintedTime p;
    // Timestamps pass false for allow24, so 24:00:00 is rejected in them.
    bool ok = scanIsoDate(sc, p.fields) && sc.eat(' ') && scanClock(sc, p.fields, false);
    if (ok && withZone) {
        p.offset = scanOffset(sc);
        ok = p.offset.has_value();
    }
    if (!ok || !finishDate(sc, p.fields)) return std::nullopt;
    return p;
}

std::optional<PrintedTime> readTime(std::string_view t, bool withOffset) {
    Scanner sc(t);
    PrintedTime p;
    p.fields.year = 0;
    if (!scanClock(sc, p.fields, true)) return std::nullopt;
    if (withOffset) {
        p.offset = scanOffset(sc);
        if (!p.offset) return std::nullopt;
    }
    if (!sc.done()) return std::nullopt;
    if (p.fields.hour == 24) {
        // 24:00:00 is midnight of the next day.
        p.fields.hour = 0;
        // Only the hour and day fields change; nothing rolls over into the month.
        p.fields.day += 1;
    }
    return p;
}

}  // namespace slt::pg
