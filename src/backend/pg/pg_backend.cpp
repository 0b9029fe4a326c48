#include "backend/pg/pg_backend.h"

#include <libpq-fe.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "backend/pg/pg_message.h"
#include "backend/pg/pg_session.h"
#include "common/text.h"

namespace slt {

namespace {

using pg::Deadline;
using pg::Session;

// What the results of one text gave.
struct TextOutcome {
    bool returnsRows = false;  // the first statement described result columns
    std::vector<Column> columns;
    std::vector<Row> rows;
    bool rowsBegan = false;
    // The first statement failed: an error the server reported, a value that did not parse,
    // or a failure of the call while it ran.
    std::optional<Error> first;
    std::optional<Error> later;  // a later statement failed
    std::optional<Error> call;   // the call itself failed
};

// The columns of the first statement's rows, with what decoding them needs.
struct RowShape {
    std::vector<PgType> types;
    bool dateTimes = false;  // some column is decoded by the session's date and time settings
};

RowShape rowShape(const PGresult* r) {
    RowShape shape;
    const int nf = PQnfields(r);
    for (int j = 0; j < nf; ++j) {
        shape.types.push_back(pgType(PQftype(r, j)));
        shape.dateTimes = shape.dateTimes || pgIsDateTime(shape.types.back().decoding);
    }
    return shape;
}

Result<void> decodeRows(const PGresult* r, const RowShape& shape, const Session& s,
                        PgTextDecoder& decoder, std::vector<Row>& rows) {
    PgTextSettings settings;
    if (shape.dateTimes) {
        // Read for each result: a text may change them between its statements.
        settings.timeZone = s.parameter("TimeZone");
        settings.dateStyle = pg::parseDateStyle(s.parameter("DateStyle"));
    }
    const int n = PQntuples(r);
    const auto nf = static_cast<int>(shape.types.size());
    for (int i = 0; i < n; ++i) {
        Row row;
        row.reserve(shape.types.size());
        for (int j = 0; j < nf; ++j) {
            if (PQgetisnull(r, i, j) != 0) {
                row.push_back(Value::absent());
                continue;
            }
            const std::string_view t(PQgetvalue(r, i, j),
                                     static_cast<std::size_t>(PQgetlength(r, i, j)));
            auto v = decoder.decode(shape.types[static_cast<std::size_t>(j)], t, settings);
            if (!v) {
                return std::unexpected(Error::wrap(std::string("column \"") + PQfname(r, j) + "\"",
                                                   std::move(v.error())));
            }
            row.push_back(std::move(*v));
        }
        rows.push_back(std::move(row));
    }
    return {};
}

// Takes a row result of the first statement: its columns the first time, then its rows.
void takeRows(TextOutcome& o, RowShape& shape, const PGresult* r, const Session& s,
              PgTextDecoder& decoder) {
    if (!o.returnsRows) {
        o.returnsRows = true;
        shape = rowShape(r);
        for (int j = 0; j < PQnfields(r); ++j) {
            o.columns.push_back(
                {PQfname(r, j), std::string(shape.types[static_cast<std::size_t>(j)].name)});
        }
    }
    if (PQntuples(r) > 0) o.rowsBegan = true;
    if (o.first) return;  // rows after a value that did not parse are read and dropped
    if (auto ok = decodeRows(r, shape, s, decoder, o.rows); !ok) o.first = std::move(ok.error());
}

// Reads every result of the running text.
TextOutcome readText(Session& s, PgTextDecoder& decoder, const Deadline& dl) {
    TextOutcome o;
    RowShape shape;
    bool firstDone = false;
    for (;;) {
        auto r = s.next(dl);
        if (!r) {
            o.call = std::move(r.error());
            if (!firstDone && !o.first) o.first = o.call;
            break;
        }
        if (!*r) break;
        const PGresult* res = r->get();
        const ExecStatusType st = PQresultStatus(res);
        if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
            if (!firstDone) takeRows(o, shape, res, s, decoder);
            firstDone = firstDone || st == PGRES_TUPLES_OK;
            continue;
        }
        if (st != PGRES_COMMAND_OK && st != PGRES_EMPTY_QUERY) {
            Error e(pg::resultErrorText(res, s.connection()));
            // The server ended the session, or the connection broke on the way.
            if (!o.call && (pg::endsSession(res) || !s.usable())) o.call = e;
            std::optional<Error>& slot = firstDone ? o.later : o.first;
            if (!slot) slot = std::move(e);
        }
        firstDone = true;
    }
    if (!o.call && !s.usable()) o.call = Error(s.errorText());
    return o;
}

Result<QueryResponse> queryResponse(TextOutcome o) {
    if (o.first && o.rowsBegan) {
        // Refused by the server, unless the call itself broke (the connection, the deadline).
        Error e = Error::wrap("rows error", *o.first);
        return std::unexpected(o.call ? std::move(e) : Error::refusal(std::move(e)));
    }
    if (o.call) return std::unexpected(std::move(*o.call));
    QueryResponse resp;
    if (o.first) {
        resp.Error = ServerError{"QUERY_ERROR", o.first->text()};
        return resp;
    }
    resp.Columns = std::move(o.columns);
    resp.Rows = std::move(o.rows);
    return resp;
}

Result<QueryResponse> commandResponse(TextOutcome o) {
    if (o.call) return std::unexpected(std::move(*o.call));
    QueryResponse resp;
    if (o.first || o.later) {
        resp.Error = ServerError{"EXEC_ERROR", (o.first ? *o.first : *o.later).text()};
    } else if (o.returnsRows) {
        resp.Columns = std::move(o.columns);
        resp.Rows = std::move(o.rows);
    }
    return resp;
}

}  // namespace

PgParams pgConnectParams(const std::string& host, std::int64_t port, const std::string& db) {
    return {{"host", host}, {"port", std::to_string(port)}, {"dbname", db}, {"sslmode", "disable"}};
}

bool pgIsQueryText(std::string_view sql) {
    const std::string_view t = text::trim(sql);
    return text::upperHasPrefix(t, "SELECT") || text::upperHasPrefix(t, "PRAGMA") ||
           text::upperHasPrefix(t, "EXPLAIN");
}

// The members are destroyed in reverse order: the sessions first, then the cancel requests
// they may have started (each given a bounded time to reach the server).
struct PgBackend::Impl {
    pg::SessionConfig config;
    PgDeadlines deadlines;
    PgTextDecoder decoder;  // shared by every session: each zone is read once
    pg::CancelRequests cancels;
    Session session{config, cancels};
    std::map<std::string, std::unique_ptr<Session>, std::less<>> named;

    Impl(Result<pg::ConnectParams> params, PgDeadlines d, PgHostLookup lookup, int interruptFd)
        : config{std::move(params), std::move(lookup), interruptFd, d.cancelGrace}, deadlines(d) {}

    Result<QueryResponse> run(Session& s, std::string_view sql);
};

// Runs one text on a session of the back-end.
Result<QueryResponse> PgBackend::Impl::run(Session& s, std::string_view sql) {
    const Deadline dl = Deadline::after(deadlines.call);
    const bool isQuery = pgIsQueryText(sql);
    if (auto ok = s.ready(dl); !ok) return std::unexpected(ok.error());
    if (sql.find('\0') != std::string_view::npos) {
        // Refused before anything is sent: the session goes on.
        QueryResponse r;
        r.Error = ServerError{isQuery ? "QUERY_ERROR" : "EXEC_ERROR",
                              "the SQL text holds a NUL byte and cannot be sent"};
        return r;
    }
    if (auto ok = s.send(sql, true, dl); !ok) return std::unexpected(ok.error());
    TextOutcome o = readText(s, decoder, dl);
    s.finishCall();
    return isQuery ? queryResponse(std::move(o)) : commandResponse(std::move(o));
}

PgBackend::PgBackend(Result<pg::ConnectParams> params, PgDeadlines deadlines, PgHostLookup lookup,
                     int interruptFd)
    : impl_(std::make_unique<Impl>(std::move(params), deadlines, std::move(lookup), interruptFd)) {}

PgBackend::~PgBackend() = default;

Result<std::unique_ptr<PgBackend>> PgBackend::open(PgParams params, PgDeadlines deadlines,
                                                   PgHostLookup lookup, int interruptFd) {
    pg::ConnectParams p;
    for (auto& [keyword, value] : params) {
        p.keywords.push_back(std::move(keyword));
        p.values.push_back(std::move(value));
    }
    return std::unique_ptr<PgBackend>(
        new PgBackend(std::move(p), deadlines, std::move(lookup), interruptFd));
}

Result<std::unique_ptr<PgBackend>> PgBackend::open(const std::string& conninfo,
                                                   PgDeadlines deadlines, PgHostLookup lookup,
                                                   int interruptFd) {
    // Nothing is contacted yet: a connection string that the client cannot read fails the
    // first connection, in ping().
    return std::unique_ptr<PgBackend>(
        new PgBackend(pg::parseConninfo(conninfo), deadlines, std::move(lookup), interruptFd));
}

Result<void> PgBackend::ping() {
    Impl& m = *impl_;
    const Deadline dl = Deadline::after(m.deadlines.ping);
    if (auto ok = m.session.ready(dl); !ok) return ok;
    if (auto ok = m.session.send(";", false, dl); !ok) return ok;
    TextOutcome o = readText(m.session, m.decoder, dl);
    m.session.finishCall();
    if (o.call) return std::unexpected(std::move(*o.call));
    if (o.first || o.later) return std::unexpected(std::move(o.first ? *o.first : *o.later));
    return {};
}

Result<QueryResponse> PgBackend::execQuery(std::string_view sql) {
    return impl_->run(impl_->session, sql);
}

Result<QueryResponse> PgBackend::execOn(std::string_view connection, std::string_view sql) {
    Impl& m = *impl_;
    if (connection.empty()) return m.run(m.session, sql);
    auto it = m.named.find(connection);
    if (it == m.named.end()) {
        // Connects in the call, within its deadline: a failure fails the text like any other
        // failure of the call, and the next text on that name tries again.
        auto made = std::make_unique<Session>(m.config, m.cancels);
        it = m.named.emplace(std::string(connection), std::move(made)).first;
    }
    return m.run(*it->second, sql);
}

void PgBackend::endScriptSessions() {
    Impl& m = *impl_;
    m.named.clear();
    if (m.session.inTransaction()) (void)m.run(m.session, "ROLLBACK");
}

void PgBackend::close() {
    impl_->named.clear();
    impl_->session.close();
}

}  // namespace slt
