#include "backend/pg/pg_session.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <vector>

#include "backend/pg/pg_message.h"

namespace slt::pg {

void ResultFree::operator()(PGresult* r) const {
    PQclear(r);
}

void Session::close() {
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
}

bool Session::usable() const {
    return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK;
}

bool Session::inTransaction() const {
    if (conn_ == nullptr) return false;
    const PGTransactionStatusType ts = PQtransactionStatus(conn_);
    return ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR;
}

std::string Session::errorText() const {
    std::string s = conn_ != nullptr ? oneLine(PQerrorMessage(conn_)) : std::string();
    return s.empty() ? "connection lost" : withHostNames(std::move(s), lookedUp_);
}

std::string_view Session::parameter(const char* name) const {
    const char* v = conn_ != nullptr ? PQparameterStatus(conn_, name) : nullptr;
    return v != nullptr ? v : "";
}

void Session::onNotice(void* self, const PGresult* r) {
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity == nullptr) return;
    const std::string_view sev(severity);
    if (sev == "FATAL" || sev == "PANIC") static_cast<Session*>(self)->closing_ = true;
}

// The connection's error, after which it is dropped.
Error Session::lost() {
    Error e(errorText());
    close();
    return e;
}

// Gives up the running call after a wait that did not end ready. At an interrupt the server
// is asked, in the background, to cancel what it runs, and the call ends at once. At the
// deadline the cancel request goes out the same way, but the statement is given the grace to
// end before the connection is dropped: a statement still waiting for a lock when the next
// record runs would otherwise take it once that record releases it, and write after its own
// record has failed.
Error Session::abandon(Wait w, const Deadline& dl) {
    if (w == Wait::Interrupted) {
        cancelAndDrop();
        return Error("canceling statement: interrupted");
    }
    if (w == Wait::TimedOut) {
        if (conn_ != nullptr) {
            cancels_.send(PQgetCancel(conn_));
            settle(Deadline::after(config_.cancelGrace));
            close();
        }
        return Error("canceling statement: " + dl.exceeded());
    }
    return lost();
}

// Reads what the server still sends for the running text until the text has ended, the
// deadline passes or the interrupt descriptor becomes readable.
void Session::settle(const Deadline& dl) {
    for (;;) {
        const int unsent = PQflush(conn_);  // 1 while part of the text is still to be sent
        if (unsent < 0) return;
        if (PQisBusy(conn_) == 0) {
            PgResult r(PQgetResult(conn_));
            if (!r) return;
            const ExecStatusType st = PQresultStatus(r.get());
            if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) return;
            continue;
        }
        const short events = unsent == 1 ? POLLIN | POLLOUT : POLLIN;
        if (waitFor(PQsocket(conn_), events, dl, config_.interruptFd) != Wait::Ready ||
            PQconsumeInput(conn_) == 0) {
            return;
        }
    }
}

void Session::cancelAndDrop() {
    if (conn_ == nullptr) return;
    cancels_.send(PQgetCancel(conn_));
    close();
}

// Drives a connection attempt to its end.
Result<void> Session::poll(const Deadline& dl) {
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    if (PQstatus(conn_) == CONNECTION_BAD) st = PGRES_POLLING_FAILED;
    while (st != PGRES_POLLING_OK) {
        if (st == PGRES_POLLING_FAILED) return std::unexpected(lost());
        const short events = st == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        const Wait w = waitFor(PQsocket(conn_), events, dl, config_.interruptFd);
        if (w != Wait::Ready) {
            const int err = errno;
            close();
            std::string why = w == Wait::TimedOut      ? dl.exceeded()
                              : w == Wait::Interrupted ? std::string("interrupted")
                                                       : "poll: " + errnoText(err);
            return std::unexpected(Error("connecting to server: " + why));
        }
        st = PQconnectPoll(conn_);
    }
    return {};
}

Result<void> Session::connect(const Deadline& dl) {
    close();
    // Host names are looked up first, within the deadline: the client would look them up
    // itself while starting the connection, and wait for as long as the lookup takes.
    if (!config_.params) return std::unexpected(config_.params.error());
    const auto params = resolveConnectParams(*config_.params, config_.lookup, dl);
    if (!params) return std::unexpected(params.error());
    lookedUp_ = params->lookedUp;
    std::vector<const char*> keywords, values;
    for (std::size_t i = 0; i < params->keywords.size(); ++i) {
        keywords.push_back(params->keywords[i].c_str());
        values.push_back(params->values[i].c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectStartParams(keywords.data(), values.data(), 0);
    if (conn_ == nullptr) return std::unexpected(Error("out of memory"));
    closing_ = false;
    // Notices are not shown. A FATAL one arrives when the server ends the session while it
    // is idle (shut-down, termination by an administrator).
    PQsetNoticeReceiver(conn_, &Session::onNotice, this);
    if (auto ok = poll(dl); !ok) return ok;
    if (PQsetnonblocking(conn_, 1) != 0) return std::unexpected(lost());
    return {};
}

// Whether the idle connection can take a text: reads whatever the server sent while it was
// idle (a shut-down notice, the end of the stream) without waiting. A connection whose last
// call ended less than a millisecond ago is taken as it is, without that look: records that
// follow one another closely then cost one wait and one read each, and a server that closes
// the connection in that moment fails the next text as it would a moment later.
bool Session::healthy() {
    if (PQstatus(conn_) != CONNECTION_OK || closing_) return false;
    const PGTransactionStatusType ts = PQtransactionStatus(conn_);
    if (ts == PQTRANS_ACTIVE || ts == PQTRANS_UNKNOWN) return false;
    if (Clock::now() - idleSince_ < std::chrono::milliseconds(1)) return true;
    const int fd = PQsocket(conn_);
    if (fd < 0) return false;
    for (int i = 0; i < 64; ++i) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if ((p.revents & (POLLERR | POLLNVAL)) != 0) return false;
        if (PQconsumeInput(conn_) == 0) return false;
        PQisBusy(conn_);  // lets the client take in what arrived
        if (PQstatus(conn_) != CONNECTION_OK || closing_) return false;
    }
    return PQstatus(conn_) == CONNECTION_OK && !closing_;
}

Result<void> Session::ready(const Deadline& dl) {
    if (conn_ != nullptr && !healthy()) close();
    if (conn_ == nullptr) return connect(dl);
    return {};
}

// Writes out what the client has queued.
Result<void> Session::flush(const Deadline& dl) {
    for (;;) {
        const int f = PQflush(conn_);
        if (f == 0) return {};
        if (f < 0) return std::unexpected(lost());
        const Wait w = waitFor(PQsocket(conn_), POLLIN | POLLOUT, dl, config_.interruptFd);
        if (w != Wait::Ready) return std::unexpected(abandon(w, dl));
        if (PQconsumeInput(conn_) == 0) return std::unexpected(lost());
    }
}

Result<void> Session::send(std::string_view sql, bool singleRow, const Deadline& dl) {
    text_.assign(sql);  // the client takes a terminated text; the buffer is kept for the next
    if (PQsendQuery(conn_, text_.c_str()) == 0) return std::unexpected(lost());
    if (singleRow) PQsetSingleRowMode(conn_);
    return flush(dl);
}

// Reads the data of a COPY TO STDOUT and throws it away.
Result<void> Session::skipCopyOut(const Deadline& dl) {
    for (;;) {
        char* buf = nullptr;
        const int n = PQgetCopyData(conn_, &buf, 1);
        if (buf != nullptr) PQfreemem(buf);
        if (n > 0) continue;
        if (n == -1) return {};
        if (n < -1) break;
        const Wait w = waitFor(PQsocket(conn_), POLLIN, dl, config_.interruptFd);
        if (w == Wait::TimedOut || w == Wait::Interrupted) return std::unexpected(abandon(w, dl));
        if (w == Wait::Failed || PQconsumeInput(conn_) == 0) break;
    }
    return std::unexpected(lost());
}

Result<PgResult> Session::next(const Deadline& dl) {
    for (;;) {
        while (PQisBusy(conn_) != 0) {
            const Wait w = waitFor(PQsocket(conn_), POLLIN, dl, config_.interruptFd);
            if (w == Wait::TimedOut || w == Wait::Interrupted) {
                return std::unexpected(abandon(w, dl));
            }
            // A lost connection ends the running text with an error result, unless the
            // client is still waiting for more.
            if ((w == Wait::Failed || PQconsumeInput(conn_) == 0) && PQisBusy(conn_) != 0) {
                return std::unexpected(lost());
            }
        }
        PgResult r(PQgetResult(conn_));
        if (!r) return r;
        switch (PQresultStatus(r.get())) {
            case PGRES_COPY_IN:
                if (PQputCopyEnd(conn_, "COPY FROM STDIN is not supported by this client") < 0) {
                    return std::unexpected(lost());
                }
                if (auto ok = flush(dl); !ok) return std::unexpected(ok.error());
                continue;
            case PGRES_COPY_OUT:
                if (auto ok = skipCopyOut(dl); !ok) return std::unexpected(ok.error());
                continue;
            case PGRES_COPY_BOTH:
                close();
                return std::unexpected(Error("COPY BOTH is not supported by this client"));
            default:
                return r;
        }
    }
}

void Session::finishCall() {
    if (conn_ == nullptr) return;
    while (PGnotify* n = PQnotifies(conn_)) {
        PQfreemem(n);
    }
    if (PQstatus(conn_) != CONNECTION_OK || PQisBusy(conn_) != 0 ||
        PQtransactionStatus(conn_) == PQTRANS_ACTIVE) {
        cancelAndDrop();
    }
    idleSince_ = Clock::now();
}

}  // namespace slt::pg
