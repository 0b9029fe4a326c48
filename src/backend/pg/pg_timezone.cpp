/*
 * Reads zone database files (TZif) and POSIX TZ strings into Zone values, and finds which local
 * time is in force at an instant. parseTzif checks the header counts against the data size before
 * tzifBlock reads the data, then hands the footer line to parsePosixTz, whose result becomes the
 * zone's tail. Zone::at uses the transition list and falls back to the tail rule (tailAt, ruleDay)
 * after the last transition. ZoneCache maps names to files below its folder, with a built-in zone
 * for the UTC names, and keeps every answer, null ones included.
 */
#include "backend/pg/pg_timezone.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "backend/pg/pg_calendar.h"
#include "backend/pg/pg_scanner.h"

namespace slt::pg {

namespace {

// [+-]hh[:mm[:ss]] as seconds; hours up to maxHours.
std::optional<std::int32_t> posixClock(Scanner& sc, std::int64_t maxHours) {
    // Example: "-5:30" gives sign -1 and 5*3600 + 30*60, so -19800. The sign is kept as written;
    // parsePosixTz does the POSIX sign flip.
    int sign = 1;
    if (sc.eat('-')) {
        sign = -1;
    } else {
        sc.eat('+');
    }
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
    // A quoted name ("<+0545>") may hold any characters up to '>'. An unquoted one is letters
    // only, so "EST5EDT" stops at the digit with "EST".
    if (sc.eat('<')) {
        name = sc.takeUntil('>');
        if (!sc.eat('>')) return std::nullopt;
    } else {
        while (!sc.done() &&
               ((sc.peek() >= 'A' && sc.peek() <= 'Z') || (sc.peek() >= 'a' && sc.peek() <= 'z'))) {
            name += sc.take(1);
        }
    }
    if (name.size() < 3) return std::nullopt;
    return name;
}

std::optional<TzRule> posixRule(Scanner& sc) {
    TzRule r;
    // Jn counts 1 to 365 and never names February 29; plain n counts from 0 and does; Mm.w.d takes
    // month 1-12, week 1-5 and weekday 0-6.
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
    if (sc.eat('/')) {
        const auto t = posixClock(sc, 167);
        if (!t) return std::nullopt;
        r.time = *t;
    }
    return r;
}

// Days since 1970-01-01 of the day a rule names in `year`.
std::int64_t ruleDay(const TzRule& r, std::int64_t year) {
    // J60 is March 1 in every year, because a leap year adds 1 from day 60 on. Plain 59 is
    // February 29 in a leap year and March 1 otherwise.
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
    // This is the month's first day with weekday r.day, plus w-1 weeks. Stepping back by 7 while
    // past the month's end makes week 5 the last such weekday: in a 30-day month whose first match
    // is day 3, week 5 gives day 31, then day 24.
    std::int64_t day = first + (r.day - weekday(first) + 7) % 7 + (r.week - 1) * 7;
    while (day >= first + daysInMonth(year, r.month)) {
        day -= 7;
    }
    return day;
}

const ZoneType& tailAt(const PosixTz& tz, std::int64_t t) {
    if (!tz.daylight) return tz.standard;
    const std::int64_t year = yearOfDays(floorDiv(t + tz.standard.offset, 86400));
    // The start is read on the standard clock and the end on the daylight clock, and each is
    // turned into UTC by that clock's offset. So CET-1CEST with M3.5.0 starts at 02:00 CET, which
    // is 01:00 UTC.
    const std::int64_t start = ruleDay(tz.start, year) * 86400 + tz.start.time - tz.standard.offset;
    const std::int64_t end = ruleDay(tz.end, year) * 86400 + tz.end.time - tz.daylight->offset;
    // When start is after end, as in the southern hemisphere, daylight time is the part of the
    // year outside [end, start).
    const bool inDaylight = start < end ? (t >= start && t < end) : !(t >= end && t < start);
    return inDaylight ? *tz.daylight : tz.standard;
}

std::uint32_t bigEndian32(std::string_view d, std::size_t p) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v = (v << 8) | static_cast<unsigned char>(d[p + i]);
    }
    return v;
}

std::int64_t bigEndianSigned(std::string_view d, std::size_t p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        v = (v << 8) | static_cast<unsigned char>(d[p + i]);
    }
    if (width == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return static_cast<std::int64_t>(v);
}

// The counts of a TZif header.
struct TzifCounts {
    std::size_t isut, isstd, leap, time, type, chars;
    std::size_t size(std::size_t timeWidth) const {
        // Bytes of one data block: transitions, one index byte per transition, six-byte type
        // records, abbreviation chars, leap records (a time plus 4 bytes), and the two flag
        // arrays. With width 8, 10 transitions, 3 types and 12 chars: 80 + 10 + 18 + 12 = 120.
        return time * timeWidth + time + type * 6 + chars + leap * (timeWidth + 4) + isstd + isut;
    }
};
constexpr std::size_t kTzifHeader = 44;

std::optional<TzifCounts> tzifCounts(std::string_view d, std::size_t p) {
    if (d.size() < p + kTzifHeader || d.substr(p, 4) != "TZif") return std::nullopt;
    return TzifCounts{bigEndian32(d, p + 20), bigEndian32(d, p + 24), bigEndian32(d, p + 28),
                      bigEndian32(d, p + 32), bigEndian32(d, p + 36), bigEndian32(d, p + 40)};
}

// The transitions and local time types of a TZif data block that starts at `p`.
std::optional<Zone> tzifBlock(std::string_view d, std::size_t p, const TzifCounts& c,
                              std::size_t width) {
    // The caller has checked that the whole block fits in `d`. Here each type index must name an
    // existing type, and each abbreviation start must lie inside the chars.
    Zone z;
    for (std::size_t i = 0; i < c.time; ++i) {
        z.transitions.push_back(bigEndianSigned(d, p + i * width, width));
    }
    p += c.time * width;
    for (std::size_t i = 0; i < c.time; ++i) {
        const auto idx = static_cast<unsigned char>(d[p + i]);
        if (idx >= c.type) return std::nullopt;
        z.typeIndex.push_back(idx);
    }
    p += c.time;
    const std::string_view chars = d.substr(p + c.type * 6, c.chars);
    for (std::size_t i = 0; i < c.type; ++i) {
        const std::size_t q = p + i * 6;
        // Each record is a signed 4-byte offset, a flag byte, and the start of its abbreviation.
        // The abbreviation runs to its NUL or to the end of the chars.
        const auto abbrAt = static_cast<unsigned char>(d[q + 5]);
        if (abbrAt >= chars.size()) return std::nullopt;
        std::string_view abbr = chars.substr(abbrAt);
        abbr = abbr.substr(0, abbr.find('\0'));
        z.types.push_back({static_cast<std::int32_t>(bigEndian32(d, q)), std::string(abbr)});
    }
    return z;
}

bool isUtcName(std::string_view name) {
    static constexpr std::string_view kNames[] = {"UTC",       "Etc/UTC",       "UCT",  "Etc/UCT",
                                                  "Universal", "Etc/Universal", "Zulu", "Etc/Zulu"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// A zone name that may be looked up as a file below the zone database folder.
bool isZoneFileName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '/' || name.back() == '/') {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '/' || c == '_' || c == '-' || c == '+' ||
                        c == '.';
        if (!ok) return false;
    }
    // Rejects empty, "." and ".." segments, so "Europe//Paris" and "../x" both fail.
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

std::optional<Zone> readZoneFile(const std::string& path) {
    std::error_code ec;
    constexpr std::uintmax_t kMaxSize = 1 << 20;
    const bool regular = std::filesystem::is_regular_file(path, ec);
    if (!regular || std::filesystem::file_size(path, ec) > kMaxSize || ec) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseTzif(data);
}

}  // namespace

std::optional<PosixTz> parsePosixTz(std::string_view s) {
    Scanner sc(s);
    PosixTz tz;
    auto name = posixName(sc);
    if (!name) return std::nullopt;
    const auto off = posixClock(sc, 24);
    if (!off) return std::nullopt;
    // POSIX offsets count west of UTC, so the sign flips: "CET-1" gives +3600.
    tz.standard = {-*off, std::move(*name)};
    if (sc.done()) return tz;
    auto dstName = posixName(sc);
    if (!dstName) return std::nullopt;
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
        tz.start = *posixRule(defaults);
        defaults.eat(',');
        tz.end = *posixRule(defaults);
        return tz;
    }
    if (!sc.eat(',')) return std::nullopt;
    const auto start = posixRule(sc);
    if (!start || !sc.eat(',')) return std::nullopt;
    const auto end = posixRule(sc);
    if (!end || !sc.done()) return std::nullopt;
    tz.start = *start;
    tz.end = *end;
    return tz;
}

const ZoneType& Zone::at(std::int64_t utc) const {
    // With no transitions, the tail rule decides, or else the first type; parseTzif requires at
    // least one type.
    if (transitions.empty()) return tail ? tailAt(*tail, utc) : types.front();
    if (utc < transitions.front()) return types.front();
    if (utc >= transitions.back() && tail) return tailAt(*tail, utc);
    // upper_bound finds the first transition after utc, and the one before it is in force.
    // Example: with transitions [100, 200] and no tail, 150 gives the type of transition 0, and
    // 250 that of transition 1.
    const auto it = std::upper_bound(transitions.begin(), transitions.end(), utc);
    return types[typeIndex[static_cast<std::size_t>(it - transitions.begin()) - 1]];
}

std::optional<std::int32_t> Zone::offsetOf(std::int64_t local, std::string_view abbr) const {
    constexpr std::size_t kPrinted = 10;
    // Each kind of local time with that name is tried: it is the one when the instant it
    // makes of `local` has that kind of local time in force.
    const auto fits = [&](const ZoneType& t) {
        // Example: "CEST" at local 12:00 in January tries offset 7200, which is 10:00 UTC. There
        // at() gives CET, whose offset differs, so that type does not fit.
        if (std::string_view(t.abbr).substr(0, kPrinted) != abbr) return false;
        const ZoneType& there = at(local - t.offset);
        return there.offset == t.offset && std::string_view(there.abbr).substr(0, kPrinted) == abbr;
    };
    for (const ZoneType& t : types) {
        if (fits(t)) return t.offset;
    }
    if (tail && fits(tail->standard)) return tail->standard.offset;
    if (tail && tail->daylight && fits(*tail->daylight)) return tail->daylight->offset;
    return std::nullopt;
}

std::optional<Zone> parseTzif(std::string_view d) {
    auto c = tzifCounts(d, 0);
    if (!c) return std::nullopt;
    const char version = d[4];
    std::size_t p = kTzifHeader;
    std::size_t width = 4;
    if (version >= '2') {
        // Version 2 and later repeat the data in 64-bit form after the 32-bit block. That first
        // block is skipped using the first header's counts at width 4.
        p += c->size(4);
        c = tzifCounts(d, p);
        if (!c) return std::nullopt;
        p += kTzifHeader;
        width = 8;
    }
    // There must be at least one type and at most 256, since each index is one byte. Transitions
    // and chars are capped, and the whole block must be present before tzifBlock reads it.
    if (c->type == 0 || c->type > 256 || c->time > 100000 || c->chars > 100000 ||
        d.size() < p + c->size(width)) {
        return std::nullopt;
    }
    auto z = tzifBlock(d, p, *c, width);
    if (!z) return std::nullopt;
    p += c->size(width);
    // The footer is a TZ string between two newlines; an empty or unparsable one leaves the tail
    // unset.
    if (version >= '2' && p < d.size() && d[p] == '\n') {
        const std::size_t end = d.find('\n', p + 1);
        if (end != std::string_view::npos && end > p + 1) {
            z->tail = parsePosixTz(d.substr(p + 1, end - p - 1));
        }
    }
    return z;
}

const Zone* ZoneCache::find(std::string_view name) {
    // Each name is stored once, null when it does not resolve, so a missing file is not read
    // again.
    if (const auto it = byName_.find(name); it != byName_.end()) return it->second.get();
    std::shared_ptr<const Zone> zone;
    if (isZoneFileName(name)) {
        if (auto z = readZoneFile(dir_ + "/" + std::string(name))) {
            zone = std::make_shared<const Zone>(std::move(*z));
        }
    }
    if (!zone && isUtcName(name)) {
        Zone utc;
        utc.types.push_back({0, "UTC"});
        zone = std::make_shared<const Zone>(std::move(utc));
    }
    return byName_.emplace(std::string(name), std::move(zone)).first->second.get();
}

std::string ZoneCache::abbreviation(std::string_view name, std::int64_t utc, int offset) {
    const Zone* z = find(name);
    if (z == nullptr) return "";
    const ZoneType& t = z->at(utc);
    return t.offset == offset ? t.abbr : "";
}

}  // namespace slt::pg
