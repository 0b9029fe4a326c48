#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "backend/pg_types.h"
#include "backend/value.h"
#include "common/error.h"

namespace slt {

namespace pg {
class ZoneCache;
}

// Turns the text form of a result value into a Value according to its column's type.
// Keeps the time zones it has read from the zone database, so one decoder serves every
// connection of a back-end.
class PgTextDecoder {
  public:
    explicit PgTextDecoder(std::string zoneinfoDir = "/usr/share/zoneinfo");
    ~PgTextDecoder();
    PgTextDecoder(const PgTextDecoder&) = delete;
    PgTextDecoder& operator=(const PgTextDecoder&) = delete;

    // `timeZone` is the session's TimeZone setting as the server reported it; it names the
    // zone of timestamptz values. Fails when the text does not parse for the type.
    Result<Value> decode(const PgType& type, std::string_view text, std::string_view timeZone);
    Result<Value> decode(unsigned typeOid, std::string_view text, std::string_view timeZone = "") {
        return decode(pgType(typeOid), text, timeZone);
    }

  private:
    Result<Value> decodeDateTime(const PgType& type, std::string_view text,
                                 std::string_view timeZone);
    std::unique_ptr<pg::ZoneCache> zones_;
};

}  // namespace slt
