/*
 * Reads the text a PostgreSQL server prints for date, timestamp and time values, into DateTime
 * fields plus a numeric offset or a zone abbreviation. Each reader runs one Scanner over the whole
 * text. The date part follows the DateStyle form, then come the clock and the zone, and finishDate
 * applies BC, checks the day against its month and requires that nothing is left. Any mismatch
 * gives nullopt, never a partial result. parseDateStyle turns the reported DateStyle parameter
 * into the form and the day order that these readers take.
 */
#include "backend/pg/pg_datetime.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "backend/pg/pg_calendar.h"
#include "backend/pg/pg_scanner.h"
#include "common/text.h"

namespace slt::pg {

namespace {

using Form = DateStyle::Form;
using Number = std::optional<std::int64_t>;

bool setDate(DateTime& dt, Number year, Number month, Number day) {
    // Only the month range is checked here; the day is checked against its month in finishDate,
    // once BC has changed the year that decides a leap February.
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

// Day and month in the given order, then the year, all separated by `sep`:
// "01/02/2024", "02.01.2024", "01-02-2024".
bool scanNumericDate(Scanner& sc, DateTime& dt, char sep, bool dayFirst) {
    const Number a = sc.number(2, 2);
    if (!a || !sc.eat(sep)) return false;
    const Number b = sc.number(2, 2);
    if (!b || !sc.eat(sep)) return false;
    const Number y = sc.number(1, 10);
    // With dayFirst, "02/01/2024" gives day 2 and month 1; without it, month 2 and day 1.
    return dayFirst ? setDate(dt, y, b, a) : setDate(dt, y, a, b);
}

bool scanDate(Scanner& sc, DateTime& dt, DateStyle style) {
    switch (style.form) {
        case Form::Iso:
            return scanIsoDate(sc, dt);
        case Form::Sql:
            return scanNumericDate(sc, dt, '/', style.dayFirst);
        case Form::German:
            // German is always day first, whatever order the style reports.
            return scanNumericDate(sc, dt, '.', true);
        case Form::Postgres:
            return scanNumericDate(sc, dt, '-', style.dayFirst);
    }
    // Reached only for a form value outside the enumeration.
    return false;
}

// hh:mm:ss[.ffffff]; `allow24` lets 24:00:00 through.
bool scanClock(Scanner& sc, DateTime& dt, bool allow24) {
    const Number h = sc.number(2, 2);
    if (!h || !sc.eat(':')) return false;
    const Number m = sc.number(2, 2);
    // The hour limit waits until after the fraction, because 24 passes only when minutes, seconds
    // and fraction are all zero: 24:00:00.5 is refused even with allow24.
    if (!m || *m > 59 || !sc.eat(':')) return false;
    const Number s = sc.number(2, 2);
    if (!s || *s > 59) return false;
    int nanos = 0;
    if (sc.eat('.')) {
        const auto f = sc.fraction(9);
        if (!f) return false;
        nanos = *f;
    }
    if (*h > 23 && !(allow24 && *h == 24 && *m == 0 && *s == 0 && nanos == 0)) return false;
    dt.hour = static_cast<int>(*h);
    dt.minute = static_cast<int>(*m);
    dt.second = static_cast<int>(*s);
    dt.nanos = nanos;
    return true;
}

Number monthNumber(std::string_view name) {
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto it = std::find(std::begin(kMonths), std::end(kMonths), name);
    if (it == std::end(kMonths)) return std::nullopt;
    return it - std::begin(kMonths) + 1;
}

bool isWeekdayName(std::string_view name) {
    static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return std::find(std::begin(kDays), std::end(kDays), name) != std::end(kDays);
}

// "Tue Jan 02 03:04:05.5 2024", or day first "Tue 02 Jan 03:04:05.5 2024".
bool scanPostgresTimestamp(Scanner& sc, DateTime& dt, bool dayFirst) {
    // The weekday name must be one of the seven, but it is not checked against the date.
    if (!isWeekdayName(sc.take(3)) || !sc.eat(' ')) return false;
    Number month, day;
    if (dayFirst) {
        day = sc.number(2, 2);
        if (!day || !sc.eat(' ')) return false;
        month = monthNumber(sc.take(3));
    } else {
        month = monthNumber(sc.take(3));
        if (!month || !sc.eat(' ')) return false;
        day = sc.number(2, 2);
    }
    if (!sc.eat(' ') || !scanClock(sc, dt, false) || !sc.eat(' ')) return false;
    // In this form the year comes after the clock, so it is read last.
    return setDate(dt, sc.number(1, 10), month, day);
}

// +hh[:mm[:ss]] or -hh[:mm[:ss]], as seconds east of UTC; with `colonsOnly` false, also
// +hhmm[ss].
std::optional<int> scanOffset(Scanner& sc, bool colonsOnly = true) {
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
    std::int64_t secs = *h * 3600;
    // Reads minutes, then seconds. With colonsOnly false, digits may follow directly: "+0545"
    // gives 5*3600 + 45*60 = 20700. A text that ends after the hours stops the loop.
    for (const std::int64_t unit : {60, 1}) {
        const bool colon = sc.eat(':');
        if (!colon && (colonsOnly || sc.done())) break;
        const Number n = sc.number(2, 2);
        if (!n || *n > 59) return std::nullopt;
        secs += *n * unit;
    }
    // The sign covers the whole offset: "-03:30" gives -12600.
    return static_cast<int>(sign * secs);
}

// The zone after the seconds (or, in the Postgres form, after the year): a numeric offset
// right away, or a space and an abbreviation. An abbreviation may look like an offset
// ("+0545"); what it stands for is for the zone to say.
bool scanZone(Scanner& sc, PrintedTime& p) {
    // A numeric offset stands right after the seconds with no space, as in "03:04:05+01".
    if (sc.peek() == '+' || sc.peek() == '-') {
        p.offset = scanOffset(sc);
        return p.offset.has_value();
    }
    if (!sc.eat(' ')) return false;
    // The abbreviation runs to the next space, so a following " BC" is left for finishDate.
    const std::string_view abbr = sc.takeUntil(' ');
    if (abbr.empty()) return false;
    p.abbreviation = abbr;
    return true;
}

// Applies a trailing " BC" and checks the day against its month.
bool finishDate(Scanner& sc, DateTime& dt) {
    if (sc.eat(" BC")) {
        if (dt.year < 1) return false;
        // Year 1 BC is stored as 0 and 2 BC as -1; a printed year 0 with BC is refused.
        dt.year = 1 - dt.year;
    }
    return sc.done() && dt.day <= daysInMonth(dt.year, dt.month);
}

}  // namespace

DateStyle parseDateStyle(std::string_view reported) {
    // Without a comma, the whole text is the form and the order is empty.
    const std::size_t comma = std::min(reported.find(','), reported.size());
    const std::string_view form = text::trim(reported.substr(0, comma));
    const std::string_view order =
        text::trim(reported.substr(comma == reported.size() ? comma : comma + 1));
    DateStyle s;
    if (form == "SQL") {
        s.form = Form::Sql;
    } else if (form == "Postgres") {
        s.form = Form::Postgres;
    } else if (form == "German") {
        s.form = Form::German;
    }
    // An unnamed form keeps DateStyle's default. Only "DMY" sets dayFirst, so "MDY" and "YMD" both
    // read month first.
    s.dayFirst = order == "DMY";
    return s;
}

std::optional<PrintedTime> readDate(std::string_view t, DateStyle style) {
    Scanner sc(t);
    PrintedTime p;
    if (!scanDate(sc, p.fields, style) || !finishDate(sc, p.fields)) return std::nullopt;
    return p;
}

std::optional<PrintedTime> readTimestamp(std::string_view t, DateStyle style, bool withZone) {
    Scanner sc(t);
    PrintedTime p;
    bool ok = false;
    // The Postgres form puts the weekday and month names first and the year after the clock, so it
    // has a scanner of its own.
    if (style.form == Form::Postgres) {
        ok = scanPostgresTimestamp(sc, p.fields, style.dayFirst);
    } else {
        ok = scanDate(sc, p.fields, style) && sc.eat(' ') && scanClock(sc, p.fields, false);
    }
    // ISO output prints only numeric offsets; the other forms may print an abbreviation after a
    // space.
    if (ok && withZone && style.form == Form::Iso) {
        p.offset = scanOffset(sc);
        ok = p.offset.has_value();
    } else if (ok && withZone) {
        ok = scanZone(sc, p);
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
    // Any text left after the clock and offset refuses the whole value.
    if (!sc.done()) return std::nullopt;
    if (p.fields.hour == 24) {
        // 24:00:00 is midnight of the next day.
        p.fields.hour = 0;
        p.fields.day += 1;
    }
    return p;
}

std::optional<int> numericAbbreviationOffset(std::string_view abbr) {
    Scanner sc(abbr);
    // Offsets without colons are accepted here, but the abbreviation must be consumed completely:
    // "+0545" gives 20700 and "+0545x" gives nothing.
    const auto offset = scanOffset(sc, false);
    if (!offset || !sc.done()) return std::nullopt;
    return offset;
}

}  // namespace slt::pg
