#pragma once

#include <string_view>

#include "common/error.h"
#include "core/value.h"

namespace slt {

// A way of executing SQL texts on the server, chosen once at start-up.
// A failed SQL text comes back as a response with `Error` set; an error value means the
// exchange itself failed (transport, decoding, reading rows).
class Backend {
  public:
    virtual ~Backend() = default;
    virtual Result<QueryResponse> execQuery(std::string_view sql) = 0;
};

}  // namespace slt
