#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "backend/pg/pg_wait.h"
#include "common/error.h"

namespace slt {

// Looks up the addresses of a host name: their numeric texts in the order to try them, or
// why there are none. It runs on a thread of its own and may still run after its caller
// has given up on it, so it must own whatever it uses.
using PgHostLookup = std::function<Result<std::vector<std::string>>(const std::string& host)>;

}  // namespace slt

namespace slt::pg {

// The system's resolver, asked as the PostgreSQL client asks it.
Result<std::vector<std::string>> systemLookup(const std::string& host);

// Runs `lookup` for `host` on a task of its own and waits for it until the deadline.
Result<std::vector<std::string>> lookupWithin(const PgHostLookup& lookup, const std::string& host,
                                              const Deadline& dl);

// Host names looked up in advance and the addresses they gave, as (name, address).
using LookedUp = std::vector<std::pair<std::string, std::string>>;

// Connection parameters, keyword by keyword, for PQconnectStartParams.
struct ConnectParams {
    std::vector<std::string> keywords;
    std::vector<std::string> values;
    LookedUp lookedUp;
};

// The parameters of a connection string with every host name looked up in advance (within
// the deadline) and handed to the client as `hostaddr` next to its `host`, so that the
// client never waits for a lookup of its own. A name with several addresses becomes as many
// entries of the host list, which the client tries in turn as it would try the addresses of
// one name. Host paths, numeric addresses and hosts that already have an address stay as
// they are. Fails with the client's text when the string cannot be read, and with
// "could not translate host name "<name>" to address: <why>" when a lookup fails or does
// not finish in time.
// The client names a server that it reaches by `hostaddr` by that address alone
// ("connection to server at "10.0.0.5", port 5432 failed"); this puts back the name that
// was looked up, as the client writes it when it looks up the name itself
// ("connection to server at "db" (10.0.0.5), port 5432 failed").
std::string withHostNames(std::string message, const LookedUp& lookedUp);

Result<ConnectParams> resolveConnectParams(const std::string& conninfo, const PgHostLookup& lookup,
                                           const Deadline& dl);
Result<ConnectParams> resolveConnectParams(ConnectParams params, const PgHostLookup& lookup,
                                           const Deadline& dl);

// The parameters that a connection string sets, or the client's text for why it cannot be
// read.
Result<ConnectParams> parseConninfo(const std::string& conninfo);

}  // namespace slt::pg
