#pragma once

#include <string>
#include <string_view>

extern "C" {
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;
}

// The texts of errors that the PostgreSQL client and server report.
namespace slt::pg {

// Joins the non-blank lines of a client or server message into one line.
std::string oneLine(std::string_view s);

// "ERROR: relation "t" does not exist (SQLSTATE 42P01)" for an error that the server
// reported; the client's message otherwise.
std::string resultErrorText(const PGresult* r, const PGconn* conn);

}  // namespace slt::pg
