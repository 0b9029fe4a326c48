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

    // Executes `sql` on the session named `connection` of the script that runs, opened the
    // first time it is named; an empty name is the default session of execQuery. A back-end
    // without sessions sends every text the same way.
    virtual Result<QueryResponse> execOn(std::string_view connection, std::string_view sql) {
        (void)connection;
        return execQuery(sql);
    }

    // Ends the sessions of a script when it ends, so that nothing of them reaches the next
    // one: the named sessions are closed (open transactions, temporary tables, settings),
    // and a transaction that the default session is left in is rolled back.
    virtual void endScriptSessions() {}

    // The name of the database the sessions use; empty when the back-end names none.
    virtual std::string_view databaseName() const { return {}; }
};

}  // namespace slt
