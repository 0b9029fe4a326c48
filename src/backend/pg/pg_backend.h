#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "backend/backend.h"
#include "backend/pg/pg_decode.h"
#include "backend/pg/pg_resolve.h"
#include "backend/pg/pg_types.h"

namespace slt {

struct PgDeadlines {
    std::chrono::milliseconds ping{5000};
    std::chrono::milliseconds call{120000};
};

// "host=%s port=%d dbname=%s sslmode=disable"
std::string pgConnectionString(const std::string& host, std::int64_t port, const std::string& db);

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
    // Keeps the connection string; neither reads it nor contacts the server. `lookup`
    // resolves host names (the system's resolver when empty). When `interruptFd` becomes
    // readable, the call in flight is abandoned at once: the server is asked to cancel the
    // statement and the connection is dropped.
    static Result<std::unique_ptr<PgBackend>> open(std::string conninfo, PgDeadlines deadlines = {},
                                                   PgHostLookup lookup = {}, int interruptFd = -1);

    ~PgBackend() override;

    // Opens the first connection and sends the empty statement, within the ping deadline.
    Result<void> ping();

    Result<QueryResponse> execQuery(std::string_view sql) override;
    Result<QueryResponse> execOn(std::string_view connection, std::string_view sql) override;
    void closeNamedSessions() override;

    // Closes every connection.
    void close();

    std::string_view databaseName() const override { return database_; }
    void setDatabaseName(std::string name) { database_ = std::move(name); }

  private:
    PgBackend(std::string conninfo, PgDeadlines deadlines, PgHostLookup lookup, int interruptFd);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string database_;
};

}  // namespace slt
