#include "backend/pg_backend.h"

namespace slt {

struct PgBackend::Impl {};

std::string pgConnectionString(const std::string& host, std::int64_t port, const std::string& db) {
    return "host=" + host + " port=" + std::to_string(port) + " dbname=" + db + " sslmode=disable";
}

PgBackend::PgBackend(std::string, PgDeadlines) : impl_(std::make_unique<Impl>()) {}
PgBackend::~PgBackend() = default;

Result<std::unique_ptr<PgBackend>> PgBackend::open(std::string conninfo, PgDeadlines deadlines) {
    return std::unique_ptr<PgBackend>(new PgBackend(std::move(conninfo), deadlines));
}

std::expected<void, Error> PgBackend::ping() { return std::unexpected(Error("not built yet")); }

Result<QueryResponse> PgBackend::execQuery(std::string_view) {
    return std::unexpected(Error("not built yet"));
}

void PgBackend::close() {}

}  // namespace slt
