#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Time zones as the zone database (TZif files, RFC 8536) describes them, with the POSIX TZ
// rule that a zone file gives for the instants after its last transition.
namespace slt::pg {

// One kind of local time of a zone: its offset and abbreviation ("CET", "+0545").
struct ZoneType {
    std::int32_t offset = 0;  // seconds east of UTC
    std::string abbr;
};

// One transition rule of a POSIX TZ string: Jn, n or Mm.w.d, then the local time of day.
struct TzRule {
    enum class Kind { JulianNoLeap, Julian, MonthWeekDay } kind = Kind::MonthWeekDay;
    int day = 0;
    int week = 0;
    int month = 0;
    std::int32_t time = 7200;
};

// A POSIX TZ string ("CET-1CEST,M3.5.0,M10.5.0/3").
struct PosixTz {
    ZoneType standard;
    std::optional<ZoneType> daylight;
    TzRule start, end;
};

struct Zone {
    std::vector<std::int64_t> transitions;  // instants, seconds since 1970 UTC
    std::vector<std::uint8_t> typeIndex;    // the type from each transition on
    std::vector<ZoneType> types;            // never empty
    std::optional<PosixTz> tail;            // after the last transition

    // The local time in force at instant `utc`.
    const ZoneType& at(std::int64_t utc) const;

    // The offset of the local time `local` (its fields counted as seconds since 1970, as if
    // it were UTC) that the zone calls `abbr` there, or none when that abbreviation is not
    // in force at that local time. Abbreviations are compared as the server prints them, cut
    // to their first ten characters.
    std::optional<std::int32_t> offsetOf(std::int64_t local, std::string_view abbr) const;
};

std::optional<PosixTz> parsePosixTz(std::string_view s);

// Reads a TZif file, using the 64-bit data of version 2 and later.
std::optional<Zone> parseTzif(std::string_view data);

// The zones of one zone database folder, read on first use and kept.
class ZoneCache {
  public:
    explicit ZoneCache(std::string dir) : dir_(std::move(dir)) {}

    // The zone of that name: a file of the zone database, or one of the names of UTC even
    // without the database. Null when the name does not resolve.
    const Zone* find(std::string_view name);

    // The abbreviation of zone `name` at instant `utc` when the zone resolves and has offset
    // `offset` there; else "".
    std::string abbreviation(std::string_view name, std::int64_t utc, int offset);

  private:
    std::string dir_;
    // Zones by name; null for a name that does not resolve.
    std::map<std::string, std::shared_ptr<const Zone>, std::less<>> byName_;
};

}  // namespace slt::pg
