#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "backend/pg/pg_resolve.h"
#include "backend/pg/pg_task.h"
#include "backend/pg/pg_wait.h"
#include "common/error.h"

extern "C" {
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;
}

namespace slt::pg {

// What every session of a back-end connects with.
struct SessionConfig {
    Result<ConnectParams> params;  // an error when the connection string could not be read
    PgHostLookup lookup;           // empty: the system's resolver
    int interruptFd = -1;          // when it becomes readable, the call in flight is abandoned
    // How long a statement cancelled at its deadline is given to end before its connection
    // is dropped.
    std::chrono::milliseconds cancelGrace{1000};
};

struct ResultFree {
    void operator()(PGresult* r) const;
};
using PgResult = std::unique_ptr<PGresult, ResultFree>;

// One connection to the server, opened on first use and opened again when it was lost,
// dropped at a deadline or closed by the server. Texts run one at a time: ready(), send(),
// next() until it gives null, then finishCall().
//
// Every error value of ready(), send() and next() is a failure of the call itself: no
// connection could be made, the connection broke, the deadline passed, or the interrupt
// descriptor became readable. The connection has then been dropped. At an interrupt the
// running statement is being cancelled in the background; at the deadline it was cancelled
// and given a short grace to end before the connection was dropped.
class Session {
  public:
    // `config` and `cancels` must outlive the session.
    Session(const SessionConfig& config, CancelRequests& cancels)
        : config_(config), cancels_(cancels) {}
    ~Session() { close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A connection ready for a text: the current one, or a new one when there is none or the
    // current one has been closed by the server.
    Result<void> ready(const Deadline& dl);

    // Sends `sql` (which holds no NUL byte) as one simple query; in single-row mode, rows
    // arrive one result each.
    Result<void> send(std::string_view sql, bool singleRow, const Deadline& dl);

    // The next result of the running text, or null when there are no more. COPY data is
    // refused (COPY FROM STDIN) or read and dropped (COPY TO STDOUT).
    Result<PgResult> next(const Deadline& dl);

    // Leaves the connection ready for the next text, or drops it.
    void finishCall();

    // Whether there is a connection and it is in good order.
    bool usable() const;

    // Whether the connection, between texts, is inside a transaction (open or failed).
    bool inTransaction() const;

    // The client's text for what went wrong with the connection.
    std::string errorText() const;

    // The connection, for texts of its errors; null when there is none.
    const PGconn* connection() const { return conn_; }

    // A setting that the server reports ("TimeZone", "DateStyle"), or "".
    std::string_view parameter(const char* name) const;

    void close();

  private:
    Result<void> connect(const Deadline& dl);
    Result<void> poll(const Deadline& dl);
    bool healthy();
    Result<void> flush(const Deadline& dl);
    Result<void> skipCopyOut(const Deadline& dl);
    Error abandon(Wait w, const Deadline& dl);
    void settle(const Deadline& dl);
    Error lost();
    void cancelAndDrop();
    static void onNotice(void* self, const PGresult* r);

    const SessionConfig& config_;
    CancelRequests& cancels_;
    PGconn* conn_ = nullptr;
    LookedUp lookedUp_;  // for the connection's error texts
    // The server announced, between calls, that it is closing the connection.
    bool closing_ = false;
    std::string text_;               // the text being sent, kept to be reused by the next one
    Clock::time_point idleSince_{};  // when the last call ended
};

}  // namespace slt::pg
