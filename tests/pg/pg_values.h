#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "backend/value.h"

namespace slt::testing {

// A date-time with the given fields.
inline DateTime dt(std::int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0, int nanos = 0,
                   int offset = 0, std::string zone = "") {
    DateTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    t.nanos = nanos;
    t.offsetSeconds = offset;
    t.zone = std::move(zone);
    return t;
}

}  // namespace slt::testing
