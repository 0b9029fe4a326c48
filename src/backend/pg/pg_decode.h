#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "backend/pg/pg_datetime.h"
#include "backend/pg/pg_types.h"
#include "common/error.h"
#include "core/value.h"

namespace slt {

namespace pg {
class ZoneCache;
}

// What decides how the server printed date and time values on a connection.
struct PgTextSettings {
    std::string_view timeZone;  // the session's TimeZone as the server reported it
    pg::DateStyle dateStyle;    // the style of its reported DateStyle
};

// Turns the text form of a result value into a Value according to its column's type.
// Keeps the time zones it has read from the zone database, so one decoder serves every
// connection of a back-end.
class PgTextDecoder {
  public:
    explicit PgTextDecoder(std::string zoneinfoDir = "/usr/share/zoneinfo");
    ~PgTextDecoder();
    PgTextDecoder(const PgTextDecoder&) = delete;
    PgTextDecoder& operator=(const PgTextDecoder&) = delete;

    // Fails when the text does not parse for the type. A timestamptz value carries the
    // abbreviation of the session's time zone when that zone resolves and has the printed
    // offset at that instant; a zone abbreviation printed instead of an offset (every style
    // but ISO) is turned into the offset through that zone.
    Result<Value> decode(const PgType& type, std::string_view text, const PgTextSettings& s);
    Result<Value> decode(unsigned typeOid, std::string_view text, const PgTextSettings& s = {}) {
        return decode(pgType(typeOid), text, s);
    }

  private:
    Result<Value> decodeDateTime(const PgType& type, std::string_view text,
                                 const PgTextSettings& s);
    std::unique_ptr<pg::ZoneCache> zones_;
};

}  // namespace slt
