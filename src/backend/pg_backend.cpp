/*
 * Implements a PostgreSQL backend over libpq's non-blocking interface, and decodes the server's
 * text-format values. PgBackend::execQuery and ping each take a deadline and make sure Impl holds
 * an idle connection, reconnecting through ready and connect. They send the text with send and
 * flush, then pull results through next, which waits on the socket, skips COPY data, and cancels
 * and drops the connection when the deadline passes. readFirst turns the first statement's results
 * into columns and rows through PgTextDecoder, which maps each column's type number to a Value
 * and, for timestamptz, looks up zone abbreviations in TZif files that are parsed here and cached
 * per name. Each call ends with finishCall, which keeps the connection only when it is idle and
 * usable.
 */
#include "backend/pg_backend.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/text.h"

namespace slt {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---------------------------------------------------------------------------------------
// Type numbers and names

namespace oid {
// Types decoded to something other than text; every other type stays text.
constexpr unsigned kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700,
                   kFloat8 = 701, kDate = 1082, kTime = 1083, kTimestamp = 1114,
                   kTimestamptz = 1184, kTimetz = 1266;
}  // namespace oid

// A row of the sorted name table; pgTypeName finds entries by binary search on oid, which the
// static_assert below keeps valid.
struct TypeEntry {
    unsigned oid;
    const char* name;
};

// The built-in types of the server (fixed type numbers below 10000), by number.
// clang-format off
constexpr TypeEntry kTypeNames[] = {
    {16, "BOOL"}, {17, "BYTEA"}, {18, "CHAR"}, {19, "NAME"}, {20, "INT8"}, {21, "INT2"},
    {22, "INT2VECTOR"}, {23, "INT4"}, {24, "REGPROC"}, {25, "TEXT"}, {26, "OID"}, {27, "TID"},
    {28, "XID"}, {29, "CID"}, {30, "OIDVECTOR"}, {32, "PG_DDL_COMMAND"}, {114, "JSON"},
    {142, "XML"}, {143, "_XML"}, {194, "PG_NODE_TREE"}, {199, "_JSON"}, {269, "TABLE_AM_HANDLER"},
    {271, "_XID8"}, {325, "INDEX_AM_HANDLER"}, {600, "POINT"}, {601, "LSEG"}, {602, "PATH"},
    {603, "BOX"}, {604, "POLYGON"}, {628, "LINE"}, {629, "_LINE"}, {650, "CIDR"}, {651, "_CIDR"},
    {700, "FLOAT4"}, {701, "FLOAT8"}, {705, "UNKNOWN"}, {718, "CIRCLE"}, {719, "_CIRCLE"},
    {774, "MACADDR8"}, {775, "_MACADDR8"}, {790, "MONEY"}, {791, "_MONEY"}, {829, "MACADDR"},
    {869, "INET"}, {1000, "_BOOL"}, {1001, "_BYTEA"}, {1002, "_CHAR"}, {1003, "_NAME"},
    {1005, "_INT2"}, {1006, "_INT2VECTOR"}, {1007, "_INT4"}, {1008, "_REGPROC"}, {1009, "_TEXT"},
    {1010, "_TID"}, {1011, "_XID"}, {1012, "_CID"}, {1013, "_OIDVECTOR"}, {1014, "_BPCHAR"},
    {1015, "_VARCHAR"}, {1016, "_INT8"}, {1017, "_POINT"}, {1018, "_LSEG"}, {1019, "_PATH"},
    {1020, "_BOX"}, {1021, "_FLOAT4"}, {1022, "_FLOAT8"}, {1027, "_POLYGON"}, {1028, "_OID"},
    {1033, "ACLITEM"}, {1034, "_ACLITEM"}, {1040, "_MACADDR"}, {1041, "_INET"}, {1042, "BPCHAR"},
    {1043, "VARCHAR"}, {1082, "DATE"}, {1083, "TIME"}, {1114, "TIMESTAMP"}, {1115, "_TIMESTAMP"},
    {1182, "_DATE"}, {1183, "_TIME"}, {1184, "TIMESTAMPTZ"}, {1185, "_TIMESTAMPTZ"},
    {1186, "INTERVAL"}, {1187, "_INTERVAL"}, {1231, "_NUMERIC"}, {1263, "_CSTRING"},
    {1266, "TIMETZ"}, {1270, "_TIMETZ"}, {1560, "BIT"}, {1561, "_BIT"}, {1562, "VARBIT"},
    {1563, "_VARBIT"}, {1700, "NUMERIC"}, {1790, "REFCURSOR"}, {2201, "_REFCURSOR"},
    {2202, "REGPROCEDURE"}, {2203, "REGOPER"}, {2204, "REGOPERATOR"}, {2205, "REGCLASS"},
    {2206, "REGTYPE"}, {2207, "_REGPROCEDURE"}, {2208, "_REGOPER"}, {2209, "_REGOPERATOR"},
    {2210, "_REGCLASS"}, {2211, "_REGTYPE"}, {2249, "RECORD"}, {2275, "CSTRING"}, {2276, "ANY"},
    {2277, "ANYARRAY"}, {2278, "VOID"}, {2279, "TRIGGER"}, {2280, "LANGUAGE_HANDLER"},
    {2281, "INTERNAL"}, {2283, "ANYELEMENT"}, {2287, "_RECORD"}, {2776, "ANYNONARRAY"},
    {2949, "_TXID_SNAPSHOT"}, {2950, "UUID"}, {2951, "_UUID"}, {2970, "TXID_SNAPSHOT"},
    {3115, "FDW_HANDLER"}, {3220, "PG_LSN"}, {3221, "_PG_LSN"}, {3310, "TSM_HANDLER"},
    {3361, "PG_NDISTINCT"}, {3402, "PG_DEPENDENCIES"}, {3500, "ANYENUM"}, {3614, "TSVECTOR"},
    {3615, "TSQUERY"}, {3642, "GTSVECTOR"}, {3643, "_TSVECTOR"}, {3644, "_GTSVECTOR"},
    {3645, "_TSQUERY"}, {3734, "REGCONFIG"}, {3735, "_REGCONFIG"}, {3769, "REGDICTIONARY"},
    {3770, "_REGDICTIONARY"}, {3802, "JSONB"}, {3807, "_JSONB"}, {3831, "ANYRANGE"},
    {3838, "EVENT_TRIGGER"}, {3904, "INT4RANGE"}, {3905, "_INT4RANGE"}, {3906, "NUMRANGE"},
    {3907, "_NUMRANGE"}, {3908, "TSRANGE"}, {3909, "_TSRANGE"}, {3910, "TSTZRANGE"},
    {3911, "_TSTZRANGE"}, {3912, "DATERANGE"}, {3913, "_DATERANGE"}, {3926, "INT8RANGE"},
    {3927, "_INT8RANGE"}, {4072, "JSONPATH"}, {4073, "_JSONPATH"}, {4089, "REGNAMESPACE"},
    {4090, "_REGNAMESPACE"}, {4096, "REGROLE"}, {4097, "_REGROLE"}, {4191, "REGCOLLATION"},
    {4192, "_REGCOLLATION"}, {4451, "INT4MULTIRANGE"}, {4532, "NUMMULTIRANGE"},
    {4533, "TSMULTIRANGE"}, {4534, "TSTZMULTIRANGE"}, {4535, "DATEMULTIRANGE"},
    {4536, "INT8MULTIRANGE"}, {4537, "ANYMULTIRANGE"}, {4538, "ANYCOMPATIBLEMULTIRANGE"},
    {4600, "PG_BRIN_BLOOM_SUMMARY"}, {4601, "PG_BRIN_MINMAX_MULTI_SUMMARY"}, {5017, "PG_MCV_LIST"},
    {5038, "PG_SNAPSHOT"}, {5039, "_PG_SNAPSHOT"}, {5069, "XID8"}, {5077, "ANYCOMPATIBLE"},
    {5078, "ANYCOMPATIBLEARRAY"}, {5079, "ANYCOMPATIBLENONARRAY"}, {5080, "ANYCOMPATIBLERANGE"},
    {6150, "_INT4MULTIRANGE"}, {6151, "_NUMMULTIRANGE"}, {6152, "_TSMULTIRANGE"},
    {6153, "_TSTZMULTIRANGE"}, {6155, "_DATEMULTIRANGE"}, {6157, "_INT8MULTIRANGE"},
};
// clang-format on
static_assert(std::is_sorted(std::begin(kTypeNames), std::end(kTypeNames),
                             [](const TypeEntry& a, const TypeEntry& b) { return a.oid < b.oid; }));

// ---------------------------------------------------------------------------------------
// Small text helpers

// Joins the non-blank lines of a client or server message into one line.
std::string oneLine(std::string_view s) {
    // Splits on newlines, trims each line and joins the non-empty ones with one space: the lines "
    // a ", "" and " b" give "a b".
    std::string out;
    std::size_t pos = 0;
    // The <= bound also visits the piece after the last newline, so a text without a final newline
    // keeps its last line.
    while (pos <= s.size()) {
        std::size_t nl = s.find('\n', pos);
        if (nl == std::string_view::npos) nl = s.size();
        const std::string_view line = text::trim(s.substr(pos, nl - pos));
        if (!line.empty()) {
            if (!out.empty()) out += ' ';
            out += line;
        }
        pos = nl + 1;
    }
    return out;
}

// A value quoted for an error message, cut when long.
std::string quoted(std::string_view s) {
    // At most 64 characters are kept; a 100-character value shows its first 64 followed by three
    // dots.
    constexpr std::size_t kMax = 64;
    std::string out = "\"";
    out += s.substr(0, kMax);
    if (s.size() > kMax) out += "...";
    out += '"';
    return out;
}

// ---------------------------------------------------------------------------------------
// Calendar arithmetic on the proleptic Gregorian calendar (year 0 is 1 BC)

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    // C++ division truncates toward zero; this rounds toward minus infinity instead, so -7 / 2
    // gives -4 rather than -3, which the calendar code needs for days before 1970 and years before
    // 0.
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool isLeap(std::int64_t y) {
    // 2024 and 2000 are leap years, 1900 is not; it also holds for year 0 and negative years,
    // since -4 % 4 is 0 and -4 % 100 is -4.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(std::int64_t y, int m) {
    // m must be 1 to 12; every caller has checked the month before calling.
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given date.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // Counts years from March, so February, with its leap day, ends the counting year and January
    // and February belong to the year before. Trace for 1970-01-01: y becomes 1969, era 4, yoe
    // 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2 ? 1 : 0;
    // 146097 is the number of days in 400 Gregorian years; floorDiv keeps yoe within 0 to 399 for
    // negative years as well.
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    // Day of the counting year with March as month 0: March 1 gives 0 and January 1 gives (153 *
    // 10 + 2) / 5 = 306.
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The year of the day that lies `days` days after 1970-01-01.
std::int64_t yearOfDays(std::int64_t days) {
    // The inverse of daysFromCivil, keeping only the year. Trace for 0: days becomes 719468, era
    // 4, doe 135080, yoe 369, doy 306, mp 10, month 1, so the year is 369 + 1600 + 1 = 1970.
    days += 719468;
    const std::int64_t era = floorDiv(days, 146097);
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // Months 1 and 2 sit at the end of a counting year that began in March of the year before,
    // hence the +1.
    return yoe + era * 400 + (month <= 2 ? 1 : 0);
}

// 0 for Sunday.
int weekday(std::int64_t days) {
    // 1970-01-01 was a Thursday, so days 0 gives 4; days -5 gives -1 + 7 = 6, a Saturday, as
    // floorDiv keeps the result within 0 to 6 for negative days.
    return static_cast<int>(days + 4 - 7 * floorDiv(days + 4, 7));
}

// ---------------------------------------------------------------------------------------
// Time zones from the zone database (TZif files)

struct ZoneType {
    // Seconds added to UTC to get local time; TZif data stores it this way, while POSIX TZ strings
    // use the opposite sign, which parsePosixTz flips.
    std::int32_t offset = 0;  // east of UTC
    std::string abbr;
};

// One transition rule of a POSIX TZ string: Jn, n or Mm.w.d, then the local time of day.
struct TzRule {
    // JulianNoLeap (Jn) counts 1 to 365 and never counts February 29; Julian (n) counts 0 to 365
    // including it; MonthWeekDay (Mm.w.d) is weekday d (0 Sunday) of week w (5 meaning the last)
    // in month m.
    enum class Kind { JulianNoLeap, Julian, MonthWeekDay } kind = Kind::MonthWeekDay;
    int day = 0;
    int week = 0;
    int month = 0;
    // Local time of day of the change in seconds; 7200 (02:00) unless the rule gives a /time,
    // which may be negative or up to 167 hours.
    std::int32_t time = 7200;
};

// The rule for instants after the last transition of a zone file.
struct PosixTz {
    ZoneType standard;
    // Empty when the string names only a standard time, which then applies all year.
    std::optional<ZoneType> daylight;
    TzRule start, end;
};

struct Zone {
    // Transition instants in seconds since 1970, which at() expects in ascending order for
    // upper_bound; typeIndex has one entry per transition, naming the type in force from that
    // instant on.
    std::vector<std::int64_t> transitions;
    std::vector<std::uint8_t> typeIndex;
    // Never empty in a parsed zone: parseTzif refuses a zone with no types and the UTC fallback
    // adds one, so types.front() in at() has an element.
    std::vector<ZoneType> types;
    // The footer rule of a version 2 or later file, used after the last transition, or for every
    // instant when there are no transitions.
    std::optional<PosixTz> tail;

    const ZoneType& at(std::int64_t t) const;
};

// A cursor over a string_view; the matchers advance only on success, so a failed eat or number
// leaves the position where it was.
class Scanner {
  public:
    explicit Scanner(std::string_view s) : s_(s) {}
    bool done() const { return i_ >= s_.size(); }
    char peek() const { return done() ? '\0' : s_[i_]; }
    bool eat(char c) {
        // peek gives a NUL character at the end, so the done check keeps eat('\0') from matching
        // past the end.
        if (peek() != c || done()) return false;
        ++i_;
        return true;
    }
    bool eat(std::string_view w) {
        if (!s_.substr(i_).starts_with(w)) return false;
        i_ += w.size();
        return true;
    }
    // Between minDigits and maxDigits decimal digits.
    std::optional<std::int64_t> number(std::size_t minDigits, std::size_t maxDigits) {
        // Greedy: reads up to maxDigits digits and fails, consuming nothing, when fewer than
        // minDigits are there; "2024-" with (1, 10) gives 2024 and stops at '-'. Ten digits at
        // most cannot overflow v.
        std::size_t n = 0;
        std::int64_t v = 0;
        while (n < maxDigits && i_ + n < s_.size() && s_[i_ + n] >= '0' && s_[i_ + n] <= '9') {
            v = v * 10 + (s_[i_ + n] - '0');
            ++n;
        }
        if (n < minDigits) return std::nullopt;
        i_ += n;
        return v;
    }
    // Up to maxDigits digits of a fraction, as nanoseconds.
    std::optional<int> fraction(std::size_t maxDigits) {
        const std::size_t start = i_;
        const auto v = number(1, maxDigits);
        if (!v) return std::nullopt;
        std::int64_t nanos = *v;
        // Scales to nine digits: "5" gives 500000000 and "123456" gives 123456000.
        for (std::size_t n = i_ - start; n < 9; ++n) {
            nanos *= 10;
        }
        return static_cast<int>(nanos);
    }
    std::string_view take(std::size_t n) {
        const std::string_view r = s_.substr(i_, n);
        i_ += r.size();
        return r;
    }
    std::string_view rest() const { return s_.substr(std::min(i_, s_.size())); }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// [+-]hh[:mm[:ss]] as seconds; hours up to maxHours.
std::optional<std::int32_t> posixClock(Scanner& sc, std::int64_t maxHours) {
    // POSIX offsets count west of UTC, so the 5 in EST5EDT means five hours behind, and the caller
    // negates the result. Example: "-5:30" gives -19800.
    int sign = 1;
    if (sc.eat('-')) {
        sign = -1;
    } else {
        sc.eat('+');
    }
    // One to three hour digits; maxHours is 24 for offsets and 167 for rule times.
    const auto h = sc.number(1, 3);
    if (!h || *h > maxHours) return std::nullopt;
    std::int64_t secs = *h * 3600;
    if (sc.eat(':')) {
        const auto m = sc.number(1, 2);
        if (!m || *m > 59) return std::nullopt;
        secs += *m * 60;
        if (sc.eat(':')) {
            const auto s = sc.number(1, 2);
            if (!s || *s > 59) return std::nullopt;
            secs += *s;
        }
    }
    return static_cast<std::int32_t>(sign * secs);
}

std::optional<std::string> posixName(Scanner& sc) {
    std::string name;
    // The bracketed form allows digits and signs, as in <+0330>; the bare form takes letters only,
    // which stops it right before the offset that follows.
    if (sc.eat('<')) {
        while (!sc.done() && sc.peek() != '>') {
            name += sc.take(1);
        }
        if (!sc.eat('>')) return std::nullopt;
    } else {
        while (!sc.done() &&
               ((sc.peek() >= 'A' && sc.peek() <= 'Z') || (sc.peek() >= 'a' && sc.peek() <= 'z'))) {
            name += sc.take(1);
        }
    }
    // Names shorter than three characters are refused in both forms.
    if (name.size() < 3) return std::nullopt;
    return name;
}

std::optional<TzRule> posixRule(Scanner& sc) {
    TzRule r;
    // J1 to J365 skip February 29; a bare number is 0 to 365 and counts it; Mm.w.d needs month 1
    // to 12, week 1 to 5 and weekday 0 to 6.
    if (sc.eat('J')) {
        const auto n = sc.number(1, 3);
        if (!n || *n < 1 || *n > 365) return std::nullopt;
        r.kind = TzRule::Kind::JulianNoLeap;
        r.day = static_cast<int>(*n);
    } else if (sc.eat('M')) {
        const auto m = sc.number(1, 2);
        if (!m || *m < 1 || *m > 12 || !sc.eat('.')) return std::nullopt;
        const auto w = sc.number(1, 1);
        if (!w || *w < 1 || *w > 5 || !sc.eat('.')) return std::nullopt;
        const auto d = sc.number(1, 1);
        if (!d || *d > 6) return std::nullopt;
        r.kind = TzRule::Kind::MonthWeekDay;
        r.month = static_cast<int>(*m);
        r.week = static_cast<int>(*w);
        r.day = static_cast<int>(*d);
    } else {
        const auto n = sc.number(1, 3);
        if (!n || *n > 365) return std::nullopt;
        r.kind = TzRule::Kind::Julian;
        r.day = static_cast<int>(*n);
    }
    // Without a /time the rule keeps the 02:00 default from TzRule.
    if (sc.eat('/')) {
        const auto t = posixClock(sc, 167);
        if (!t) return std::nullopt;
        r.time = *t;
    }
    return r;
}

std::optional<PosixTz> parsePosixTz(std::string_view s) {
    Scanner sc(s);
    PosixTz tz;
    auto name = posixName(sc);
    if (!name) return std::nullopt;
    // EST5EDT: name EST and 18000 seconds west, stored as -18000 east.
    const auto off = posixClock(sc, 24);
    if (!off) return std::nullopt;
    tz.standard = {-*off, std::move(*name)};
    // A string with only a standard part, such as "JST-9", has no daylight time and is complete
    // here.
    if (sc.done()) return tz;
    auto dstName = posixName(sc);
    if (!dstName) return std::nullopt;
    // Without its own offset, daylight time is one hour ahead of standard: EST5EDT gives -14400.
    ZoneType dst{tz.standard.offset + 3600, std::move(*dstName)};
    if (!sc.done() && sc.peek() != ',') {
        const auto dstOff = posixClock(sc, 24);
        if (!dstOff) return std::nullopt;
        dst.offset = -*dstOff;
    }
    tz.daylight = std::move(dst);
    if (sc.done()) {
        // No rules given: the customary ones.
        Scanner defaults("M3.2.0,M11.1.0");
        // The constant rules always parse, so they are dereferenced directly; EST5EDT without
        // rules thus changes on the second Sunday of March and the first Sunday of November, both
        // at 02:00.
        tz.start = *posixRule(defaults);
        defaults.eat(',');
        tz.end = *posixRule(defaults);
        return tz;
    }
    // Otherwise exactly two comma-led rules must follow and end the string; any text left over
    // refuses it.
    if (!sc.eat(',')) return std::nullopt;
    const auto start = posixRule(sc);
    if (!start || !sc.eat(',')) return std::nullopt;
    const auto end = posixRule(sc);
    if (!end || !sc.done()) return std::nullopt;
    tz.start = *start;
    tz.end = *end;
    return tz;
}

// Days since 1970-01-01 of the day a rule names in `year`.
std::int64_t ruleDay(const TzRule& r, std::int64_t year) {
    // JulianNoLeap: J60 is March 1 in every year, the +1 stepping over February 29 in a leap year.
    // Julian: 59 is February 29 in a leap year and March 1 otherwise.
    const std::int64_t jan1 = daysFromCivil(year, 1, 1);
    switch (r.kind) {
        case TzRule::Kind::JulianNoLeap:
            return jan1 + r.day - 1 + (isLeap(year) && r.day >= 60 ? 1 : 0);
        case TzRule::Kind::Julian:
            return jan1 + r.day;
        case TzRule::Kind::MonthWeekDay:
            break;
    }
    const std::int64_t first = daysFromCivil(year, r.month, 1);
    // The first weekday r.day on or after the first of the month, then week - 1 weeks later.
    // M3.2.0 in 2024: March 1 is a Friday (5), (0 - 5 + 7) % 7 = 2 gives March 3, and seven more
    // days give March 10.
    std::int64_t day = first + (r.day - weekday(first) + 7) % 7 + (r.week - 1) * 7;
    // Week 5 means the last such weekday: a day past the month's end steps back one week, as for
    // M10.5.0 in a year whose October has only four Sundays.
    while (day >= first + daysInMonth(year, r.month)) {
        day -= 7;
    }
    return day;
}

const ZoneType& tailAt(const PosixTz& tz, std::int64_t t) {
    if (!tz.daylight) return tz.standard;
    // The year comes from standard local time, so 00:30 UTC on January 1 still falls in the
    // previous year for a zone five hours west.
    const std::int64_t year = yearOfDays(floorDiv(t + tz.standard.offset, 86400));
    // Rule times are local: the start is read on the standard clock and the end on the daylight
    // clock, giving two UTC instants. EST5EDT in 2024: start is March 10 02:00 plus 18000 s, 07:00
    // UTC; end is November 3 02:00 plus 14400 s, 06:00 UTC.
    const std::int64_t start = ruleDay(tz.start, year) * 86400 + tz.start.time - tz.standard.offset;
    const std::int64_t end = ruleDay(tz.end, year) * 86400 + tz.end.time - tz.daylight->offset;
    // When start comes after end within the year, as in the southern hemisphere, daylight time
    // spans the year boundary and holds outside [end, start).
    const bool inDaylight = start < end ? (t >= start && t < end) : !(t >= end && t < start);
    return inDaylight ? *tz.daylight : tz.standard;
}

const ZoneType& Zone::at(std::int64_t t) const {
    // A zone with no transitions uses its footer rule, else its first type, which is the only one
    // in the UTC fallback.
    if (transitions.empty()) return tail ? tailAt(*tail, t) : types.front();
    if (t < transitions.front()) return types.front();
    // Only with a footer; without one, the type of the last transition lasts forever through
    // upper_bound below.
    if (t >= transitions.back() && tail) return tailAt(*tail, t);
    // upper_bound finds the first transition after t, so the one before it is the last that has
    // happened. Example: transitions 100 and 200, t 150 lands on 200 at position 1, giving
    // typeIndex[0].
    const auto it = std::upper_bound(transitions.begin(), transitions.end(), t);
    return types[typeIndex[static_cast<std::size_t>(it - transitions.begin()) - 1]];
}

std::uint32_t bigEndian32(std::string_view d, std::size_t p) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v = (v << 8) | static_cast<unsigned char>(d[p + i]);
    }
    return v;
}

// Width 4 sign-extends through int32, so four 0xFF bytes give -1; width 8 takes the 64 bits as
// they are.
std::int64_t bigEndianSigned(std::string_view d, std::size_t p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        v = (v << 8) | static_cast<unsigned char>(d[p + i]);
    }
    if (width == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return static_cast<std::int64_t>(v);
}

// Reads a TZif file (RFC 8536), using the 64-bit data of version 2 and later.
std::optional<Zone> parseTzif(std::string_view d) {
    // The header is the magic "TZif", a version byte at offset 4, then six 32-bit counts at
    // offsets 20 to 40 in the order Counts stores them.
    constexpr std::size_t kHeader = 44;
    struct Counts {
        std::size_t isut, isstd, leap, time, type, chars;
        // Bytes of one data block: per transition a time and a 1-byte type index, 6 bytes per
        // type, the abbreviation characters, per leap record a time plus 4 bytes, and 1 byte per
        // indicator.
        std::size_t size(std::size_t timeWidth) const {
            return time * timeWidth + time + type * 6 + chars + leap * (timeWidth + 4) + isstd +
                   isut;
        }
    };
    auto counts = [&](std::size_t p) -> std::optional<Counts> {
        if (d.size() < p + kHeader || d.substr(p, 4) != "TZif") return std::nullopt;
        return Counts{bigEndian32(d, p + 20), bigEndian32(d, p + 24), bigEndian32(d, p + 28),
                      bigEndian32(d, p + 32), bigEndian32(d, p + 36), bigEndian32(d, p + 40)};
    };
    auto c = counts(0);
    if (!c) return std::nullopt;
    const char version = d[4];
    std::size_t p = kHeader;
    std::size_t width = 4;
    // Version 2 and later repeat the header and data with 64-bit times after the version 1 block,
    // which is skipped by its own 32-bit counts; a version 1 file is read with 4-byte times.
    if (version >= '2') {
        p += c->size(4);
        c = counts(p);
        if (!c) return std::nullopt;
        p += kHeader;
        width = 8;
    }
    // At least one and at most 256 types, as indexes are single bytes; the size check keeps the
    // reads of the block below inside d.
    if (c->type == 0 || c->type > 256 || c->time > 100000 || c->chars > 100000 ||
        d.size() < p + c->size(width)) {
        return std::nullopt;
    }
    Zone z;
    for (std::size_t i = 0; i < c->time; ++i) {
        z.transitions.push_back(bigEndianSigned(d, p + i * width, width));
    }
    p += c->time * width;
    // Each index must name an existing type, so at() indexes types without further checks.
    for (std::size_t i = 0; i < c->time; ++i) {
        const auto idx = static_cast<unsigned char>(d[p + i]);
        if (idx >= c->type) return std::nullopt;
        z.typeIndex.push_back(idx);
    }
    p += c->time;
    // The abbreviation characters follow the 6-byte type records.
    const std::string_view chars = d.substr(p + c->type * 6, c->chars);
    for (std::size_t i = 0; i < c->type; ++i) {
        const std::size_t q = p + i * 6;
        // A type record is a 4-byte offset, a 1-byte daylight flag not read here, and a 1-byte
        // position in the abbreviation characters; the abbreviation runs to the next NUL or the
        // end.
        const auto abbrAt = static_cast<unsigned char>(d[q + 5]);
        if (abbrAt >= chars.size()) return std::nullopt;
        std::string_view abbr = chars.substr(abbrAt);
        abbr = abbr.substr(0, abbr.find('\0'));
        z.types.push_back({static_cast<std::int32_t>(bigEndian32(d, q)), std::string(abbr)});
    }
    // Skips the rest of the block (types, characters, leap records and indicators) to reach the
    // footer.
    p += c->size(width) - c->time * width - c->time;
    // The footer is a POSIX TZ string between two newlines; an empty or unparsable one leaves tail
    // empty, and the zone then relies on its transitions alone.
    if (version >= '2' && p < d.size() && d[p] == '\n') {
        const std::size_t end = d.find('\n', p + 1);
        if (end != std::string_view::npos && end > p + 1) {
            z.tail = parsePosixTz(d.substr(p + 1, end - p - 1));
        }
    }
    return z;
}

bool isUtcName(std::string_view name) {
    // Names that get a built-in zero-offset zone when no zone file for them can be read.
    static constexpr std::string_view kNames[] = {"UTC",       "Etc/UTC",       "UCT",  "Etc/UCT",
                                                  "Universal", "Etc/Universal", "Zulu", "Etc/Zulu"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// A zone name that may be looked up as a file below the zone database folder.
bool isZoneFileName(std::string_view name) {
    // Names are joined to the database folder, so absolute paths, empty names and trailing slashes
    // are refused; with the character set and the part check below, "America/New_York" passes
    // while "../x", "a//b" and "a/./b" fail.
    if (name.empty() || name.size() > 255 || name.front() == '/' || name.back() == '/') {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '/' || c == '_' || c == '-' || c == '+' ||
                        c == '.';
        if (!ok) return false;
    }
    std::size_t pos = 0;
    while (pos <= name.size()) {
        std::size_t slash = name.find('/', pos);
        if (slash == std::string_view::npos) slash = name.size();
        const std::string_view part = name.substr(pos, slash - pos);
        if (part.empty() || part == "." || part == "..") return false;
        pos = slash + 1;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Decoding of text forms

Error parseError(std::string_view text, std::string_view type) {
    // Gives messages such as: cannot parse "abc" as INT4.
    return Error("cannot parse " + quoted(text) + " as " + std::string(type));
}

std::optional<std::int64_t> parseInt(std::string_view s) {
    std::int64_t v = 0;
    const char* end = s.data() + s.size();
    // Refuses a leading '+', empty text, trailing characters and values outside int64; "-5" gives
    // -5 and "5 " fails.
    if (!s.empty() && s.front() == '+') return std::nullopt;
    const auto r = std::from_chars(s.data(), end, v);
    if (r.ec != std::errc() || r.ptr != end || s.empty()) return std::nullopt;
    return v;
}

std::optional<double> parseDouble(std::string_view s) {
    // The server's spellings of special values are mapped directly; any other text must be one
    // complete number for from_chars, without a '+'.
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    if (s.empty() || s.front() == '+') return std::nullopt;
    double v = 0;
    const char* end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    return v;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> parseBytea(std::string_view s) {
    std::string out;
    // Hex form: \x and then two hex digits per byte, so \x4142 gives "AB"; an odd count of digits
    // fails.
    if (s.starts_with("\\x")) {
        s.remove_prefix(2);
        if (s.size() % 2 != 0) return std::nullopt;
        out.reserve(s.size() / 2);
        for (std::size_t i = 0; i < s.size(); i += 2) {
            const int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
        }
        return out;
    }
    // Escape form: two backslashes give one, and a backslash with three octal digits gives one
    // byte, so \101 gives "A"; any other backslash fails, and all other bytes pass through.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
            continue;
        }
        const auto octal = [](char c) { return c >= '0' && c <= '7'; };
        // The three digits must lie inside the text, and a first digit of at most 3 keeps the
        // value within one byte (\377 is 255).
        if (i + 3 >= s.size() || s[i + 1] > '3' || !octal(s[i + 1]) || !octal(s[i + 2]) ||
            !octal(s[i + 3])) {
            return std::nullopt;
        }
        out.push_back(
            static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
        i += 3;
    }
    return out;
}

// yyyy-mm-dd (the year has four or more digits); the era comes later, at the end of the text.
bool scanDate(Scanner& sc, DateTime& dt) {
    // Month and day take exactly two digits; the day's upper bound waits for finishDate, as it
    // depends on the year after a BC suffix.
    const auto y = sc.number(1, 10);
    if (!y || !sc.eat('-')) return false;
    const auto m = sc.number(2, 2);
    if (!m || *m < 1 || *m > 12 || !sc.eat('-')) return false;
    const auto d = sc.number(2, 2);
    if (!d || *d < 1) return false;
    dt.year = *y;
    dt.month = static_cast<int>(*m);
    dt.day = static_cast<int>(*d);
    return true;
}

// hh:mm:ss[.ffffff]; `allow24` lets 24:00:00 through.
bool scanClock(Scanner& sc, DateTime& dt, bool allow24) {
    // Exactly two digits per field; the hour is checked after the fraction, so 24:00:00.5 is
    // refused even with allow24.
    const auto h = sc.number(2, 2);
    if (!h || !sc.eat(':')) return false;
    const auto m = sc.number(2, 2);
    if (!m || *m > 59 || !sc.eat(':')) return false;
    const auto s = sc.number(2, 2);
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

// +hh[:mm[:ss]] or -hh[:mm[:ss]], as seconds east of UTC.
std::optional<int> scanOffset(Scanner& sc) {
    // A sign is required and seconds count east of UTC, as the server writes them: "+05:30" gives
    // 19800 and "-08" gives -28800.
    int sign = 0;
    if (sc.eat('+')) {
        sign = 1;
    } else if (sc.eat('-')) {
        sign = -1;
    } else {
        return std::nullopt;
    }
    const auto h = sc.number(2, 2);
    if (!h || *h > 23) return std::nullopt;
    std::int64_t secs = *h * 3600;
    if (sc.eat(':')) {
        const auto m = sc.number(2, 2);
        if (!m || *m > 59) return std::nullopt;
        secs += *m * 60;
        if (sc.eat(':')) {
            const auto s = sc.number(2, 2);
            if (!s || *s > 59) return std::nullopt;
            secs += *s;
        }
    }
    return static_cast<int>(sign * secs);
}

// Applies a trailing " BC" and checks the day against its month.
bool finishDate(Scanner& sc, DateTime& dt) {
    // 1 BC becomes year 0 and 5 BC year -4; BC with year 0 is refused. The day is checked
    // afterwards, so February 29 of 5 BC, a leap year as -4, passes.
    if (sc.eat(" BC")) {
        if (dt.year < 1) return false;
        dt.year = 1 - dt.year;
    }
    // Anything left after the date, time, offset and era fails the parse.
    return sc.done() && dt.day <= daysInMonth(dt.year, dt.month);
}

// 24:00:00 of a time of day is midnight of the next day.
void carryMidnight(DateTime& dt) {
    // Hour 24 only arrives here through allow24, and scanClock admits it only as exactly 24:00:00.
    if (dt.hour == 24) {
        dt.hour = 0;
        dt.day += 1;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Public helpers

std::string pgConnectionString(const std::string& host, std::int64_t port, const std::string& db) {
    // Builds a libpq key/value string with SSL turned off.
    return "host=" + host + " port=" + std::to_string(port) + " dbname=" + db + " sslmode=disable";
}

bool pgIsQueryText(std::string_view sql) {
    // Decides by the leading keyword after trimming; the answer picks query() or command() in
    // execQuery and the error kind QUERY_ERROR or EXEC_ERROR.
    const std::string_view t = text::trim(sql);
    return text::upperHasPrefix(t, "SELECT") || text::upperHasPrefix(t, "PRAGMA") ||
           text::upperHasPrefix(t, "EXPLAIN");
}

std::string pgTypeName(unsigned typeOid) {
    // Binary search over the sorted table: 23 gives "INT4", and a number not in the table gives
    // "".
    const auto it = std::lower_bound(std::begin(kTypeNames), std::end(kTypeNames), typeOid,
                                     [](const TypeEntry& e, unsigned o) { return e.oid < o; });
    if (it == std::end(kTypeNames) || it->oid != typeOid) return "";
    return it->name;
}

// Zones read from the zone database folder, cached per name for all decode calls of one decoder.
struct PgTextDecoder::Zones {
    std::string dir;
    // Zones by name as read from the zone database; null for a name that does not resolve.
    std::map<std::string, std::shared_ptr<const Zone>, std::less<>> byName;

    const Zone* find(std::string_view name) {
        // A cached miss (null) is returned as well, so each name is looked up on disk at most
        // once.
        if (const auto it = byName.find(name); it != byName.end()) return it->second.get();
        std::shared_ptr<const Zone> zone;
        // Only names that stay below dir are tried; a file that is not regular, exceeds 1 MiB or
        // fails to parse gives no zone.
        if (isZoneFileName(name)) {
            const std::string path = dir + "/" + std::string(name);
            std::error_code ec;
            constexpr std::uintmax_t kMaxSize = 1 << 20;
            const bool regular = std::filesystem::is_regular_file(path, ec);
            if (regular && std::filesystem::file_size(path, ec) <= kMaxSize && !ec) {
                std::ifstream in(path, std::ios::binary);
                const std::string data((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
                if (auto z = parseTzif(data)) zone = std::make_shared<const Zone>(std::move(*z));
            }
        }
        // The UTC names resolve even without a zone file.
        if (!zone && isUtcName(name)) {
            Zone utc;
            utc.types.push_back({0, "UTC"});
            zone = std::make_shared<const Zone>(std::move(utc));
        }
        // The key is new here, as the lookup above missed, so emplace inserts it and returns the
        // stored pointer.
        return byName.emplace(std::string(name), std::move(zone)).first->second.get();
    }

    // The abbreviation of zone `name` at instant `utc` (seconds since 1970), when the zone
    // resolves and has offset `offset` there; else "".
    std::string abbreviation(std::string_view name, std::int64_t utc, int offset) {
        // An abbreviation is shown only when the zone's offset at that instant equals the value's
        // own offset; otherwise the value gets "".
        const Zone* z = find(name);
        if (z == nullptr) return "";
        const ZoneType& t = z->at(utc);
        return t.offset == offset ? t.abbr : "";
    }
};

// Nothing is read here; zone files are opened only when a timestamptz needs its abbreviation.
PgTextDecoder::PgTextDecoder(std::string zoneinfoDir) : zones_(std::make_unique<Zones>()) {
    zones_->dir = std::move(zoneinfoDir);
}

PgTextDecoder::~PgTextDecoder() = default;

Result<Value> PgTextDecoder::decode(unsigned typeOid, std::string_view t,
                                    std::string_view timeZone) {
    // Chooses the decoding by type number; any type not listed here stays text.
    switch (typeOid) {
        case oid::kBool:
            // The server writes t or f; any text not starting with t is false.
            return Value::boolean(t.starts_with('t'));
        case oid::kInt2:
        case oid::kInt4:
        case oid::kInt8:
            // INT2, INT4 and INT8 all become 64-bit integers; a failure names the type, e.g. INT4.
            if (const auto v = parseInt(t)) return Value::integer(*v);
            return std::unexpected(parseError(t, pgTypeName(typeOid)));
        case oid::kFloat4:
        case oid::kFloat8:
            if (const auto v = parseDouble(t)) return Value::real(*v);
            return std::unexpected(parseError(t, pgTypeName(typeOid)));
        case oid::kBytea:
            // The decoded bytes are returned as a text value.
            if (auto v = parseBytea(t)) return Value::text(std::move(*v));
            return std::unexpected(parseError(t, "BYTEA"));
        case oid::kDate:
        case oid::kTimestamp:
        case oid::kTimestamptz: {
            // The infinities have no calendar date and stay text.
            if (t == "infinity" || t == "-infinity") return Value::text(std::string(t));
            Scanner sc(t);
            DateTime dt;
            bool ok = scanDate(sc, dt);
            std::optional<int> offset;
            // Timestamps need a space and a time after the date; timestamptz also needs an offset.
            if (ok && typeOid != oid::kDate) {
                ok = sc.eat(' ') && scanClock(sc, dt, false);
                if (ok && typeOid == oid::kTimestamptz) {
                    offset = scanOffset(sc);
                    ok = offset.has_value();
                }
            }
            if (!ok || !finishDate(sc, dt)) {
                return std::unexpected(parseError(t, pgTypeName(typeOid)));
            }
            if (offset) {
                dt.offsetSeconds = *offset;
                // Local seconds from the fields, without the fraction; subtracting the offset
                // gives the UTC instant. Example: 2024-07-01 12:00:00+02 gives offset 7200 and the
                // instant 10:00 UTC, which is then looked up in the session's zone.
                const std::int64_t local = daysFromCivil(dt.year, dt.month, dt.day) * 86400 +
                                           dt.hour * 3600 + dt.minute * 60 + dt.second;
                dt.zone = zones_->abbreviation(timeZone, local - *offset, *offset);
            }
            return Value::dateTime(std::move(dt));
        }
        case oid::kTime:
        case oid::kTimetz: {
            Scanner sc(t);
            DateTime dt;
            // The text holds no date; the year is set to 0, and carryMidnight may add one to the
            // day.
            dt.year = 0;
            bool ok = scanClock(sc, dt, true);
            // TIMETZ takes its offset and TIME gets zone UTC; the else branch also runs when
            // scanClock failed, but then the result is an error.
            if (ok && typeOid == oid::kTimetz) {
                const auto offset = scanOffset(sc);
                ok = offset.has_value();
                if (ok) dt.offsetSeconds = *offset;
            } else {
                dt.zone = "UTC";
            }
            if (!ok || !sc.done()) return std::unexpected(parseError(t, pgTypeName(typeOid)));
            // 24:00:00 becomes 00:00:00 of the next day.
            carryMidnight(dt);
            return Value::dateTime(std::move(dt));
        }
        default:
            // text, varchar, bpchar, "char" and every type without a decoding of its own.
            return Value::text(std::string(t));
    }
}

// ---------------------------------------------------------------------------------------
// The connection

namespace {

// The point in time by which a call or a ping must be done.
struct Deadline {
    Clock::time_point at;
    milliseconds length;

    // length is kept so that exceeded() can name the deadline.
    static Deadline after(milliseconds d) { return {Clock::now() + d, d}; }

    // 120000 ms gives "deadline of 120s exceeded"; 1500 ms gives "deadline of 1500ms exceeded".
    std::string exceeded() const {
        const auto ms = length.count();
        return "deadline of " +
               (ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms") +
               " exceeded";
    }
};

enum class Wait { Ready, TimedOut, Failed };

// Waits until `fd` is ready for `events` or the deadline passes.
Wait waitFor(int fd, short events, const Deadline& dl) {
    if (fd < 0) return Wait::Failed;
    for (;;) {
        // Rounds up, so 0.4 ms left waits 1 ms rather than 0; recomputed every round so EINTR or
        // an early return never stretches the deadline.
        const auto left = std::chrono::ceil<milliseconds>(dl.at - Clock::now()).count();
        if (left <= 0) return Wait::TimedOut;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
        // Any revents, POLLHUP and POLLERR included, counts as ready; the libpq call that follows
        // reports a failure.
        if (n > 0) return Wait::Ready;
        if (n < 0 && errno != EINTR) return Wait::Failed;
    }
}

// Frees each PGresult with PQclear when its PgResult goes out of scope.
struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultFree>;

bool isRowResult(ExecStatusType s) {
    return s == PGRES_SINGLE_TUPLE || s == PGRES_TUPLES_OK;
}

// "ERROR: relation "t" does not exist (SQLSTATE 42P01)" for an error that the server
// reported; the client's message otherwise.
std::string resultErrorText(const PGresult* r, const PGconn* conn) {
    // Server errors carry fields; without a primary message the text falls back to the result's
    // message, then the connection's, then the name of the result status.
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    if (primary != nullptr) {
        std::string s = severity != nullptr ? std::string(severity) + ": " : std::string();
        s += primary;
        if (code != nullptr) s += std::string(" (SQLSTATE ") + code + ")";
        return oneLine(s);
    }
    std::string s = oneLine(PQresultErrorMessage(r));
    if (s.empty() && conn != nullptr) s = oneLine(PQerrorMessage(conn));
    if (s.empty()) s = std::string("unexpected result ") + PQresStatus(PQresultStatus(r));
    return s;
}

// What the first statement of a text gave back.
struct FirstResult {
    bool returnsRows = false;  // the server described result columns
    std::vector<Column> columns;
    std::vector<Row> rows;
    // Set once a row has arrived, so a later failure means rows were already under way; query()
    // then returns an error value instead of an error response.
    bool rowsBegan = false;
    // Only the first failure is kept.
    std::optional<Error> failure;  // server error, lost connection, deadline or decoding
};

}  // namespace

// State of one backend: the connection string, the deadlines and at most one connection, owned
// here and freed by drop().
struct PgBackend::Impl {
    std::string conninfo;
    PgDeadlines deadlines;
    PGconn* conn = nullptr;
    // The server announced, between calls, that it is closing the connection.
    bool closing = false;
    PgTextDecoder decoder;

    Impl(std::string c, PgDeadlines d) : conninfo(std::move(c)), deadlines(d) {}
    ~Impl() { drop(); }

    void drop() {
        // Leaves conn null, which every later method checks to learn that the connection is gone;
        // calling it again does nothing.
        if (conn != nullptr) PQfinish(conn);
        conn = nullptr;
    }

    std::string connError() const {
        // libpq's message for the connection, or "connection lost" when there is none or it is
        // empty.
        std::string s = conn != nullptr ? oneLine(PQerrorMessage(conn)) : std::string();
        return s.empty() ? "connection lost" : s;
    }

    static void onNotice(void* self, const PGresult* r) {
        // The non-localized severity is compared, so the check holds whatever language the server
        // reports in.
        const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
        if (severity == nullptr) return;
        const std::string_view sev(severity);
        if (sev == "FATAL" || sev == "PANIC") static_cast<Impl*>(self)->closing = true;
    }

    // Drops the connection after asking the server to cancel what it runs.
    void cancelAndDrop() {
        if (conn == nullptr) return;
        // The cancel request goes over a separate connection; its outcome is ignored, as this
        // connection is dropped anyway.
        if (PGcancel* c = PQgetCancel(conn)) {
            char err[256];
            PQcancel(c, err, sizeof err);
            PQfreeCancel(c);
        }
        drop();
    }

    Result<void> connect(const Deadline& dl) {
        drop();
        // Starts a non-blocking connect; each step below waits on the socket in the direction
        // PQconnectPoll asks for, all within the one deadline.
        conn = PQconnectStart(conninfo.c_str());
        if (conn == nullptr) return std::unexpected(Error("out of memory"));
        // Reset for the new connection, as the notice receiver may have set it on the old one.
        closing = false;
        // Notices are not shown. A FATAL one arrives when the server ends the session while
        // it is idle (shut-down, termination by an administrator).
        PQsetNoticeReceiver(conn, &Impl::onNotice, this);
        // The polling loop starts as if writing, as libpq's connect polling expects; a connection
        // already bad from the start fails at once.
        PostgresPollingStatusType st = PGRES_POLLING_WRITING;
        if (PQstatus(conn) == CONNECTION_BAD) st = PGRES_POLLING_FAILED;
        while (st != PGRES_POLLING_OK) {
            if (st == PGRES_POLLING_FAILED) {
                Error e(connError());
                drop();
                return std::unexpected(std::move(e));
            }
            const short events = st == PGRES_POLLING_READING ? POLLIN : POLLOUT;
            const Wait w = waitFor(PQsocket(conn), events, dl);
            if (w != Wait::Ready) {
                drop();
                return std::unexpected(
                    Error("connecting to server: " +
                          (w == Wait::TimedOut ? dl.exceeded() : "poll: " + errnoText(errno))));
            }
            st = PQconnectPoll(conn);
        }
        // Non-blocking mode keeps PQsendQuery and PQflush from blocking, so every wait goes
        // through waitFor and the deadline.
        if (PQsetnonblocking(conn, 1) != 0) {
            Error e(connError());
            drop();
            return std::unexpected(std::move(e));
        }
        return {};
    }

    // Whether the idle connection can take a text: reads whatever the server sent while
    // it was idle (a shut-down notice, the end of the stream) without waiting.
    bool healthy() {
        if (PQstatus(conn) != CONNECTION_OK) return false;
        const PGTransactionStatusType ts = PQtransactionStatus(conn);
        // A connection in the middle of a command, or in an unknown state, is not reused.
        if (ts == PQTRANS_ACTIVE || ts == PQTRANS_UNKNOWN) return false;
        const int fd = PQsocket(conn);
        if (fd < 0) return false;
        // The zero timeout makes poll return at once; the 64-round bound ends the loop even while
        // data keeps arriving.
        for (int i = 0; i < 64; ++i) {
            pollfd p{fd, POLLIN, 0};
            const int n = ::poll(&p, 1, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if ((p.revents & (POLLERR | POLLNVAL)) != 0) return false;
            if (PQconsumeInput(conn) == 0) return false;
            PQisBusy(conn);  // lets the client take in what arrived
            if (PQstatus(conn) != CONNECTION_OK || closing) return false;
        }
        return PQstatus(conn) == CONNECTION_OK && !closing;
    }

    // A connection ready for a text: the current one, or a new one when there is none or
    // the current one has been closed by the server.
    Result<void> ready(const Deadline& dl) {
        // A connection that fails the check is dropped and replaced within the same deadline.
        if (conn != nullptr && !healthy()) drop();
        if (conn == nullptr) return connect(dl);
        return {};
    }

    // Writes out what the client has queued.
    Result<void> flush(const Deadline& dl) {
        for (;;) {
            // PQflush gives 0 when everything is sent, 1 when data remains and -1 on failure.
            const int f = PQflush(conn);
            if (f == 0) return {};
            if (f < 0) {
                Error e(connError());
                drop();
                return std::unexpected(std::move(e));
            }
            // Waits for reading as well as writing and consumes input, so output from the server
            // cannot stall the send while the client is still writing.
            const Wait w = waitFor(PQsocket(conn), POLLIN | POLLOUT, dl);
            if (w == Wait::TimedOut) {
                // A passed deadline cancels the running statement and drops the connection, so the
                // next call reconnects.
                cancelAndDrop();
                return std::unexpected(Error("canceling statement: " + dl.exceeded()));
            }
            if (w == Wait::Failed || PQconsumeInput(conn) == 0) {
                Error e(connError());
                drop();
                return std::unexpected(std::move(e));
            }
        }
    }

    Result<void> send(std::string_view sql, bool singleRow, const Deadline& dl) {
        // PQsendQuery takes a C string, which would end at the first NUL; such text is refused and
        // the connection stays idle.
        if (sql.find('\0') != std::string_view::npos) {
            return std::unexpected(Error("the SQL text holds a NUL byte and cannot be sent"));
        }
        const std::string text(sql);
        if (PQsendQuery(conn, text.c_str()) == 0) {
            Error e(connError());
            drop();
            return std::unexpected(std::move(e));
        }
        // Single-row mode must be set right after sending, before the first result is read.
        if (singleRow) PQsetSingleRowMode(conn);
        return flush(dl);
    }

    // Reads the data of a COPY TO STDOUT and throws it away.
    Result<void> skipCopyOut(const Deadline& dl) {
        for (;;) {
            char* buf = nullptr;
            // Asynchronous mode: a positive count is one row of data, 0 means nothing has arrived
            // yet, -1 ends the copy and -2 is an error.
            const int n = PQgetCopyData(conn, &buf, 1);
            if (buf != nullptr) PQfreemem(buf);
            if (n > 0) continue;
            // The copy's closing result is then read by next().
            if (n == -1) return {};
            if (n < -1) break;
            const Wait w = waitFor(PQsocket(conn), POLLIN, dl);
            if (w == Wait::TimedOut) {
                cancelAndDrop();
                return std::unexpected(Error("canceling statement: " + dl.exceeded()));
            }
            if (w == Wait::Failed || PQconsumeInput(conn) == 0) break;
        }
        Error e(connError());
        drop();
        return std::unexpected(std::move(e));
    }

    // The next result of the running text, or null when there are no more. On an error
    // value the connection has been dropped (cancelled first when the deadline passed).
    Result<PgResult> next(const Deadline& dl) {
        for (;;) {
            // PQisBusy is 0 once PQgetResult can return without blocking; until then input is
            // consumed whenever the socket is readable.
            while (PQisBusy(conn) != 0) {
                const Wait w = waitFor(PQsocket(conn), POLLIN, dl);
                if (w == Wait::TimedOut) {
                    cancelAndDrop();
                    return std::unexpected(Error("canceling statement: " + dl.exceeded()));
                }
                if (w == Wait::Failed || PQconsumeInput(conn) == 0) {
                    // A lost connection ends the running text with an error result, unless
                    // the client is still waiting for more.
                    if (PQisBusy(conn) != 0) {
                        Error e(connError());
                        drop();
                        return std::unexpected(std::move(e));
                    }
                }
            }
            // Null means the text has no more results.
            PgResult r(PQgetResult(conn));
            if (!r) return r;
            switch (PQresultStatus(r.get())) {
                case PGRES_COPY_IN:
                    // COPY FROM STDIN is ended at once with a message, so the server fails the
                    // statement and sends an error result, which the next round reads.
                    if (PQputCopyEnd(conn, "COPY FROM STDIN is not supported by this client") < 0) {
                        Error e(connError());
                        drop();
                        return std::unexpected(std::move(e));
                    }
                    if (auto ok = flush(dl); !ok) return std::unexpected(ok.error());
                    continue;
                case PGRES_COPY_OUT:
                    if (auto ok = skipCopyOut(dl); !ok) return std::unexpected(ok.error());
                    continue;
                // COPY BOTH cannot be ended here, so the connection is dropped.
                case PGRES_COPY_BOTH:
                    drop();
                    return std::unexpected(Error("COPY BOTH is not supported by this client"));
                default:
                    return r;
            }
        }
    }

    // Reads the remaining results of the text and ignores them.
    void drain(const Deadline& dl) {
        while (conn != nullptr) {
            auto r = next(dl);
            // Stops on null, or on an error value, after which the connection has been dropped.
            if (!r || !*r) return;
        }
    }

    // Leaves the connection ready for the next call, or drops it.
    void finishCall() {
        if (conn == nullptr) return;
        // Pending notifications are freed so they do not pile up on a kept connection.
        while (PGnotify* n = PQnotifies(conn)) {
            PQfreemem(n);
        }
        // A connection that is not idle and usable after a call is cancelled and dropped, so the
        // next call reconnects rather than reading old results.
        if (PQstatus(conn) != CONNECTION_OK || PQisBusy(conn) != 0 ||
            PQtransactionStatus(conn) == PQTRANS_ACTIVE) {
            cancelAndDrop();
        }
    }

    Result<void> decodeRows(const PGresult* r, std::vector<Row>& rows) {
        const int n = PQntuples(r);
        const int nf = PQnfields(r);
        // The session's TimeZone as the server reported it, passed on for timestamptz
        // abbreviations; "" when not known.
        const char* tz = conn != nullptr ? PQparameterStatus(conn, "TimeZone") : nullptr;
        const std::string_view timeZone = tz != nullptr ? tz : "";
        for (int i = 0; i < n; ++i) {
            Row row;
            row.reserve(static_cast<std::size_t>(nf));
            for (int j = 0; j < nf; ++j) {
                // SQL NULL becomes an absent value; the text of a null field is never decoded.
                if (PQgetisnull(r, i, j) != 0) {
                    row.push_back(Value::absent());
                    continue;
                }
                const std::string_view t(PQgetvalue(r, i, j),
                                         static_cast<std::size_t>(PQgetlength(r, i, j)));
                auto v = decoder.decode(PQftype(r, j), t, timeZone);
                if (!v) {
                    // The decoding error is wrapped with the column's name.
                    return std::unexpected(Error::wrap(
                        std::string("column \"") + PQfname(r, j) + "\"", std::move(v.error())));
                }
                row.push_back(std::move(*v));
            }
            rows.push_back(std::move(row));
        }
        return {};
    }

    // Reads the results of the text's first statement: in single-row mode, one result per
    // row and then the closing result, or an error.
    FirstResult readFirst(const Deadline& dl) {
        FirstResult f;
        for (;;) {
            // In single-row mode each row comes as PGRES_SINGLE_TUPLE, then PGRES_TUPLES_OK
            // without rows; a statement without rows gives one command or error result.
            auto r = next(dl);
            if (!r) {
                f.failure = std::move(r.error());
                return f;
            }
            if (!*r) return f;
            const PGresult* res = r->get();
            const ExecStatusType st = PQresultStatus(res);
            if (!isRowResult(st)) {
                // A non-row result ends the first statement: success for a command or empty text,
                // an error otherwise; a failure already kept, such as a decoding error, wins.
                if (st != PGRES_COMMAND_OK && st != PGRES_EMPTY_QUERY && !f.failure) {
                    f.failure = Error(resultErrorText(res, conn));
                }
                return f;
            }
            // Columns come from the first row result, typed by name, with "" for types not in the
            // table.
            if (!f.returnsRows) {
                f.returnsRows = true;
                const int nf = PQnfields(res);
                for (int j = 0; j < nf; ++j) {
                    f.columns.push_back({PQfname(res, j), pgTypeName(PQftype(res, j))});
                }
            }
            if (PQntuples(res) > 0) f.rowsBegan = true;
            // After the first failure rows are still read, keeping the protocol in step, but no
            // longer decoded.
            if (!f.failure) {
                if (auto ok = decodeRows(res, f.rows); !ok) f.failure = std::move(ok.error());
            }
            if (st == PGRES_TUPLES_OK) return f;
        }
    }

    Result<QueryResponse> query(const Deadline& dl) {
        FirstResult f = readFirst(dl);
        // The results of later statements are read and ignored before the connection is checked.
        drain(dl);
        finishCall();
        QueryResponse resp;
        if (f.failure) {
            // A failure after rows began becomes an error value wrapped as "rows error"; before
            // that it is a QUERY_ERROR response.
            if (f.rowsBegan) return std::unexpected(Error::wrap("rows error", *f.failure));
            resp.Error = ServerError{"QUERY_ERROR", f.failure->text()};
            return resp;
        }
        resp.Columns = std::move(f.columns);
        resp.Rows = std::move(f.rows);
        return resp;
    }

    QueryResponse command(const Deadline& dl) {
        FirstResult f = readFirst(dl);
        // Unlike query(), every statement's results are examined, and the first error of any of
        // them is reported.
        std::optional<Error> failure = std::move(f.failure);
        while (conn != nullptr) {
            auto r = next(dl);
            if (!r) {
                if (!failure) failure = std::move(r.error());
                break;
            }
            if (!*r) break;
            const ExecStatusType st = PQresultStatus(r->get());
            if (!isRowResult(st) && st != PGRES_COMMAND_OK && st != PGRES_EMPTY_QUERY && !failure) {
                failure = Error(resultErrorText(r->get(), conn));
            }
        }
        finishCall();
        QueryResponse resp;
        if (failure) {
            resp.Error = ServerError{"EXEC_ERROR", failure->text()};
        } else if (f.returnsRows) {
            // Rows come only from the first statement, and only when it returned rows.
            resp.Columns = std::move(f.columns);
            resp.Rows = std::move(f.rows);
        }
        return resp;
    }
};

PgBackend::PgBackend(std::string conninfo, PgDeadlines deadlines)
    : impl_(std::make_unique<Impl>(std::move(conninfo), deadlines)) {}

PgBackend::~PgBackend() = default;

Result<std::unique_ptr<PgBackend>> PgBackend::open(std::string conninfo, PgDeadlines deadlines) {
    // Nothing is read or contacted yet: a connection string that the client cannot use
    // fails the first connection, in ping().
    return std::unique_ptr<PgBackend>(new PgBackend(std::move(conninfo), deadlines));
}

std::expected<void, Error> PgBackend::ping() {
    Impl& m = *impl_;
    // The ping deadline covers reconnecting, sending and reading the results.
    const Deadline dl = Deadline::after(m.deadlines.ping);
    if (auto ok = m.ready(dl); !ok) return ok;
    // ";" is an empty statement: its PGRES_EMPTY_QUERY result proves a round trip without running
    // anything.
    if (auto ok = m.send(";", false, dl); !ok) return ok;
    std::optional<Error> failure;
    while (m.conn != nullptr) {
        auto r = m.next(dl);
        if (!r) {
            if (!failure) failure = std::move(r.error());
            break;
        }
        if (!*r) break;
        const ExecStatusType st = PQresultStatus(r->get());
        if (st != PGRES_EMPTY_QUERY && st != PGRES_COMMAND_OK && !failure) {
            failure = Error(resultErrorText(r->get(), m.conn));
        }
    }
    m.finishCall();
    if (failure) return std::unexpected(std::move(*failure));
    return {};
}

Result<QueryResponse> PgBackend::execQuery(std::string_view sql) {
    Impl& m = *impl_;
    // The call deadline covers reconnecting, sending and reading every result.
    const Deadline dl = Deadline::after(m.deadlines.call);
    const bool isQuery = pgIsQueryText(sql);
    // Failures before any result, in connecting or sending, become an error response of the kind
    // this text would get, not an error value.
    auto failed = [&](const Error& e) {
        QueryResponse r;
        r.Error = ServerError{isQuery ? "QUERY_ERROR" : "EXEC_ERROR", e.text()};
        return r;
    };
    if (auto ok = m.ready(dl); !ok) return failed(ok.error());
    if (auto ok = m.send(sql, true, dl); !ok) {
        // A failed send may have dropped the connection, and finishCall then does nothing; after
        // the NUL check the connection is idle and kept.
        m.finishCall();
        return failed(ok.error());
    }
    if (isQuery) return m.query(dl);
    return m.command(dl);
}

void PgBackend::close() {
    // The next ping or execQuery reconnects through ready().
    impl_->drop();
}

}  // namespace slt
