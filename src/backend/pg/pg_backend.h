#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/backend.h"
#include "backend/pg/pg_decode.h"
#include "backend/pg/pg_resolve.h"
#include "backend/pg/pg_types.h"

namespace slt {

struct PgDeadlines {
    std::chrono::milliseconds ping{5000};
    std::chrono::milliseconds call{120000};
    // How long a statement cancelled at the call deadline is given to end before its
    // connection is dropped.
    std::chrono::milliseconds cancelGrace{1000};
};

// Connection parameters as keyword and value, each value handed to the client as it is: a
// value is never read as more parameters, and an empty one leaves the client's default.
using PgParams = std::vector<std::pair<std::string, std::string>>;

// host, port and dbname as given, and sslmode=disable.
PgParams pgConnectParams(const std::string& host, std::int64_t port, const std::string& db);

// True when `sql` is sent as a query (its result rows are read) rather than as a command:
// upper-cased and trimmed, it begins with SELECT, PRAGMA or EXPLAIN. No word boundary is
// required ("SELECTED" counts).
bool pgIsQueryText(std::string_view sql);

// The PostgreSQL back-end: texts go to the server as simple queries over one connection,
// opened on first use and opened again after it was lost or dropped at a deadline. Every
// named session is a connection of its own, made and kept the same way, to the same
// database.
//
// A failure of the call itself is an error value: no connection could be made, the
// connection broke or the server ended the session, or the deadline passed (the running
// statement is then cancelled in the background). An error that the server reported for the
// text while the session goes on is a response with `Error` set ("QUERY_ERROR" for a query,
// "EXEC_ERROR" for a command).
class PgBackend : public Backend {
  public:
    // Keeps the parameters; does not contact the server. `lookup` resolves host names (the
    // system's resolver when empty). When `interruptFd` becomes readable, the call in flight
    // is abandoned at once: the server is asked to cancel the statement and the connection
    // is dropped.
    static Result<std::unique_ptr<PgBackend>> open(PgParams params, PgDeadlines deadlines = {},
                                                   PgHostLookup lookup = {}, int interruptFd = -1);
    // The same from a connection string; one that cannot be read fails the first connection.
    static Result<std::unique_ptr<PgBackend>> open(const std::string& conninfo,
                                                   PgDeadlines deadlines = {},
                                                   PgHostLookup lookup = {}, int interruptFd = -1);

    ~PgBackend() override;

    // Opens the first connection and sends the empty statement, within the ping deadline.
    Result<void> ping();

    Result<QueryResponse> execQuery(std::string_view sql) override;
    Result<QueryResponse> execOn(std::string_view connection, std::string_view sql) override;
    // Closes the named sessions, and rolls back the transaction that the default session
    // was left in (open or failed), so that the next script starts outside of it.
    void endScriptSessions() override;

    // Closes every connection.
    void close();

    std::string_view databaseName() const override { return database_; }
    void setDatabaseName(std::string name) { database_ = std::move(name); }

  private:
    PgBackend(Result<pg::ConnectParams> params, PgDeadlines deadlines, PgHostLookup lookup,
              int interruptFd);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string database_;
};

}  // namespace slt
