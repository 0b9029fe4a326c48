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

// True for an error by which the server ends the session: SQLSTATE class 08 (connection
// exception), 57P01 to 57P03 (administrator or crash shut-down, cannot connect now), or the
// severity FATAL or PANIC.
bool endsSession(const PGresult* r);

}  // namespace slt::pg
