/*
 * Opens the run's back-ends and, when one PostgreSQL database serves several workers, makes and
 * drops a scratch database per worker. open picks HTTP clients per URL, PostgreSQL sessions per
 * named database, or a single admin session; in that last case createScratch must run next to fill
 * the workers, and dropScratch closes them before dropping. Every change to the set of scratch
 * databases goes through noteScratchLeft, which keeps the interrupt's exit note naming those that
 * still exist.
 */
#include "driver/backends.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "backend/http/http_backend.h"
#include "common/io.h"

namespace slt {

namespace {

std::string trimTrailingSlashes(std::string s) {
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

PgDeadlines deadlinesOf(const Options& o) {
    PgDeadlines d;
    // The call deadline is the timeout rounded up to whole milliseconds, and at least 1 ms: 1500µs
    // gives 2 ms, and zero or less gives 1 ms.
    d.call = std::max(std::chrono::ceil<std::chrono::milliseconds>(o.timeout),
                      std::chrono::milliseconds(1));
    return d;
}

// Opens and pings the database `db`, printing its connection line.
Result<std::unique_ptr<PgBackend>> connect(const Options& o, const std::string& db,
                                           int interruptFd) {
    auto pg =
        PgBackend::open(pgConnectParams(o.pgHost, o.pgPort, db), deadlinesOf(o), {}, interruptFd);
    if (!pg) return std::unexpected(Error("Failed to connect to PostgreSQL: " + pg.error().text()));
    (*pg)->setDatabaseName(db);
    if (auto ok = (*pg)->ping(); !ok) {
        return std::unexpected(Error("Failed to ping PostgreSQL server: " + ok.error().text()));
    }
    writeAll(1, "Connected to PostgreSQL at " + o.pgHost + ":" + std::to_string(o.pgPort) +
                    " (database: " + db + ")\n");
    return std::move(*pg);
}

// The error text of a statement the server refused, or of a call that failed.
std::optional<std::string> failureOf(const Result<QueryResponse>& r) {
    // A failed call comes first; a statement the server refused gives the server's message; no
    // value means the SQL succeeded.
    if (!r) return r.error().text();
    if (r->Error) return r->Error->Message;
    return std::nullopt;
}

}  // namespace

std::string scratchDatabaseName(const std::string& name, std::int64_t k, const std::string& run) {
    return name + "_" + std::to_string(k) + "_" + run;
}

std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        // Each double quote is written twice: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

Result<Backends> Backends::open(const Options& o, const Interrupt& interrupt) {
    Backends b;
    b.interrupt_ = interrupt;
    const int interruptFd = interrupt.wakeFd();
    const std::int64_t n = o.workers();
    if (!o.pg) {
        const std::vector<std::string> urls = o.urls();
        for (std::int64_t k = 0; k < n; ++k) {
            // Worker k takes the k-th URL, so the URL list must hold at least workers() entries.
            auto http = HttpBackend::create(trimTrailingSlashes(urls[static_cast<std::size_t>(k)]),
                                            std::chrono::ceil<std::chrono::milliseconds>(o.timeout),
                                            interruptFd);
            if (!http) return std::unexpected(http.error());
            b.workers_.push_back(std::move(*http));
        }
        return b;
    }
    const std::vector<std::string> dbs = o.databases();
    // The admin session gets no wake descriptor (-1), so the interrupt does not cut short its
    // CREATE and DROP statements; no workers exist until createScratch adds them.
    if (dbs.size() == 1 && n > 1) {
        auto admin = connect(o, dbs.front(), -1);
        if (!admin) return std::unexpected(admin.error());
        b.admin_ = std::move(*admin);
        b.scratchWanted_ = n;
        return b;
    }
    for (std::int64_t k = 0; k < n; ++k) {
        auto pg = connect(o, dbs[static_cast<std::size_t>(k)], interruptFd);
        if (!pg) return std::unexpected(pg.error());
        b.workers_.push_back(std::move(*pg));
    }
    return b;
}

Result<void> Backends::createScratch(const Options& o, std::size_t scripts) {
    // Never more scratch databases than scripts: 4 wanted and 2 scripts make 2; outside scratch
    // mode scratchWanted_ is 0 and nothing is made.
    const auto wanted = std::min(scratchWanted_, static_cast<std::int64_t>(scripts));
    const std::string name = o.databases().front();
    // The run part is this process's id, so runs in different processes pick different names.
    const std::string run = std::to_string(::getpid());
    for (std::int64_t k = 1; k <= wanted; ++k) {
        const std::string db = scratchDatabaseName(name, k, run);
        // Those made before this one are dropped before the error is returned.
        if (auto why = failureOf(admin_->execQuery("CREATE DATABASE " + quoteIdentifier(db)))) {
            (void)dropScratch();
            return std::unexpected(
                Error("cannot create database " + quoteIdentifier(db) + ": " + *why));
        }
        // Recorded and noted before its session opens, so the exit note and the drop on failure
        // include it.
        scratch_.push_back(db);
        noteScratchLeft(scratch_);
        auto pg = PgBackend::open(pgConnectParams(o.pgHost, o.pgPort, db), deadlinesOf(o), {},
                                  interrupt_.wakeFd());
        if (!pg) {
            (void)dropScratch();
            return std::unexpected(pg.error());
        }
        (*pg)->setDatabaseName(db);
        workers_.push_back(std::move(*pg));
    }
    return {};
}

std::vector<std::string> Backends::dropScratch() {
    std::vector<std::string> errors;
    if (scratch_.empty()) return errors;
    // A database cannot be dropped while a session is connected to it.
    workers_.clear();
    std::vector<std::string> left = scratch_;  // those not dropped, or not yet
    for (const std::string& name : scratch_) {
        const std::string db = quoteIdentifier(name);
        if (auto why = failureOf(admin_->execQuery("DROP DATABASE IF EXISTS " + db))) {
            errors.push_back("cannot drop database " + db + ": " + *why);
        } else {
            // Only a successful drop takes a name out of `left`, so the note written after each
            // drop names just those still present.
            std::erase(left, name);
        }
        noteScratchLeft(left);
    }
    // Those whose drop failed are named by the errors, which the caller writes.
    interrupt_.setExitNote(nullptr);
    // Cleared, so a later call finds nothing to do and returns no errors.
    scratch_.clear();
    return errors;
}

// The exit note from now on names the scratch databases `left`: those that an end at once
// would leave behind. Notes stay where they are until the back-ends go, as the signal handler
// may be reading one.
void Backends::noteScratchLeft(const std::vector<std::string>& left) {
    std::string names;
    for (const std::string& db : left)
        names += " " + quoteIdentifier(db);
    if (names.empty()) {
        interrupt_.setExitNote(nullptr);
        return;
    }
    // A deque's push_back never moves earlier elements, so a pointer handed out before stays
    // valid.
    exitNotes_.push_back("scratch databases not dropped:" + names + "\n");
    interrupt_.setExitNote(exitNotes_.back().c_str());
}

}  // namespace slt
