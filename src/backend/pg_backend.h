#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "backend/backend.h"

namespace slt {

struct PgDeadlines {
    std::chrono::milliseconds ping{5000};
    std::chrono::milliseconds call{120000};
};

// "host=%s port=%d dbname=%s sslmode=disable"
std::string pgConnectionString(const std::string& host, std::int64_t port, const std::string& db);

// The PostgreSQL back-end: texts go to the server as simple queries over one connection,
// opened on first use and opened again after it was lost or dropped at a deadline.
class PgBackend : public Backend {
public:
    // Checks the connection string without contacting the server.
    static Result<std::unique_ptr<PgBackend>> open(std::string conninfo, PgDeadlines deadlines = {});

    ~PgBackend() override;

    // Opens the first connection and sends the empty statement, within the ping deadline.
    std::expected<void, Error> ping();

    Result<QueryResponse> execQuery(std::string_view sql) override;

    // Closes the connection.
    void close();

private:
    PgBackend(std::string conninfo, PgDeadlines deadlines);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace slt
