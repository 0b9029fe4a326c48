/*
 * Formats the errors that libpq reports as single lines and tells which results end the session.
 * resultErrorText prefers the server's diagnostic fields. It falls back to the result's message,
 * then to the connection's message, then to the result status name. Each text passes through
 * oneLine.
 */
#include "backend/pg/pg_message.h"

#include <libpq-fe.h>

#include "common/text.h"

namespace slt::pg {

std::string oneLine(std::string_view s) {
    std::string out;
    std::size_t pos = 0;
    // The <= lets the text after the last newline be read. "a\n b\n\n" gives "a b", then pos
    // passes the end.
    while (pos <= s.size()) {
        std::size_t nl = s.find('\n', pos);
        if (nl == std::string_view::npos) nl = s.size();
        const std::string_view line = text::trim(s.substr(pos, nl - pos));
        if (!line.empty()) {
            if (!out.empty()) out += ' ';
            out += line;
        }
        pos = nl + 1;
    }
    return out;
}

std::string resultErrorText(const PGresult* r, const PGconn* conn) {
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    // A primary message means the server reported the error; the severity and SQLSTATE are
    // optional parts of it.
    if (primary != nullptr) {
        std::string s = severity != nullptr ? std::string(severity) + ": " : std::string();
        s += primary;
        if (code != nullptr) s += std::string(" (SQLSTATE ") + code + ")";
        return oneLine(s);
    }
    std::string s = oneLine(PQresultErrorMessage(r));
    // conn may be null, and then the result's own text is all there is.
    if (s.empty() && conn != nullptr) s = oneLine(PQerrorMessage(conn));
    if (s.empty()) s = std::string("unexpected result ") + PQresStatus(PQresultStatus(r));
    return s;
}

bool endsSession(const PGresult* r) {
    const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const std::string_view c = code != nullptr ? code : "";
    if (c.starts_with("08") || c == "57P01" || c == "57P02" || c == "57P03") return true;
    // The non-localized severity is used, so a translated server still matches "FATAL" and
    // "PANIC".
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
    const std::string_view s = severity != nullptr ? severity : "";
    return s == "FATAL" || s == "PANIC";
}

}  // namespace slt::pg
