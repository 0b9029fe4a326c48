/*
 * Runs SQL texts on one SQLite connection and turns their results into compact JSON strings.
 * execute() takes the connection's mutex and checks the interrupt flag. It then either reruns a
 * cached prepared statement or prepares the text one statement at a time, following the tail
 * pointer of sqlite3_prepare_v2. run() steps each statement and feeds AnswerBuilder, which writes
 * JSON straight into the caller's string. A short text that is exactly one statement is reset and
 * handed to StatementCache, an LRU list indexed by views of its own strings; every other statement
 * is finalized.
 */
#include "database.h"

#include <sqlite3.h>

#include <charconv>
#include <climits>
#include <cmath>

#include <rapidjson/writer.h>

namespace slt::refserver {

namespace {

// RapidJSON output stream appending to a std::string, so that the answer can be handed to
// the HTTP response without a copy.
class StringOutput {
  public:
    using Ch = char;
    explicit StringOutput(std::string& s) : s_(&s) {}
    void Put(char c) { s_->push_back(c); }
    void Flush() {}

  private:
    std::string* s_;
};

using JsonWriter = rapidjson::Writer<StringOutput>;

void writeString(JsonWriter& w, const char* s, std::size_t n) {
    w.String(s != nullptr ? s : "", static_cast<rapidjson::SizeType>(n));
}

// Builds the answer of one SQL text. Rows of a result are streamed as they are stepped;
// a later statement with result columns, or an error, starts the answer over.
class AnswerBuilder {
  public:
    // Members are built in declaration order, so os_ exists before w_ wraps it; emptying the
    // caller's string here makes every answer replace its content.
    explicit AnswerBuilder(std::string& out) : out_(out), os_(out), w_(os_) { out_.clear(); }

    // restart() throws away what came before, so only the last statement with result columns
    // survives; open_ tells finish() that an object and its rows array still need closing.
    void beginResult(sqlite3_stmt* st, int ncols) {
        restart();
        w_.StartObject();
        w_.Key("columns", 7);
        w_.StartArray();
        for (int i = 0; i < ncols; ++i) {
            const char* name = sqlite3_column_name(st, i);
            const char* type = sqlite3_column_decltype(st, i);
            w_.StartObject();
            w_.Key("name", 4);
            writeString(w_, name, name != nullptr ? std::char_traits<char>::length(name) : 0);
            w_.Key("type", 4);
            writeString(w_, type, type != nullptr ? std::char_traits<char>::length(type) : 0);
            w_.EndObject();
        }
        w_.EndArray();
        w_.Key("rows", 4);
        w_.StartArray();
        open_ = true;
    }

    void row(sqlite3_stmt* st, int ncols) {
        w_.StartArray();
        for (int i = 0; i < ncols; ++i)
            value(st, i);
        w_.EndArray();
    }

    // failed_ makes finish() keep this object as the whole answer.
    void error(int rc, const char* message) {
        restart();
        w_.StartObject();
        w_.Key("error", 5);
        w_.StartObject();
        w_.Key("code", 4);
        w_.String(resultCodeName(rc));
        w_.Key("message", 7);
        w_.String(message != nullptr ? message : "");
        w_.EndObject();
        w_.EndObject();
        failed_ = true;
    }

    // With no statement that had columns, e.g. "CREATE TABLE t(x); INSERT INTO t VALUES(1)", the
    // empty answer is written verbatim.
    void finish() {
        if (failed_) return;
        if (open_) {
            w_.EndArray();
            w_.EndObject();
        } else {
            out_.assign(R"({"columns":[],"rows":[]})");
        }
    }

  private:
    // Reset clears the writer's nesting stack, so a new root value can start even when the
    // previous answer was left half written.
    void restart() {
        out_.clear();
        w_.Reset(os_);
        open_ = false;
    }

    // JSON has no NaN or infinity, so such doubles become null like SQL NULL; blob bytes are
    // written as a JSON string of the same length.
    void value(sqlite3_stmt* st, int i) {
        switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER:
                w_.Int64(sqlite3_column_int64(st, i));
                break;
            case SQLITE_FLOAT: {
                const double d = sqlite3_column_double(st, i);
                if (!std::isfinite(d)) {
                    w_.Null();
                    break;
                }
                // Shortest text that reads back as the same double.
                char buf[64];
                // to_chars without a precision gives the shortest round-trip form (0.1 becomes
                // "0.1"); RawValue emits those digits unchanged.
                const auto res = std::to_chars(buf, buf + sizeof buf, d);
                w_.RawValue(buf, static_cast<std::size_t>(res.ptr - buf), rapidjson::kNumberType);
                break;
            }
            case SQLITE_TEXT: {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                // sqlite3_column_bytes, called after sqlite3_column_text, gives that text's
                // length, so embedded NUL bytes are kept.
                writeString(w_, p, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
                break;
            }
            case SQLITE_BLOB: {
                const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
                writeString(w_, p, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
                break;
            }
            default:
                w_.Null();
                break;
        }
    }

    std::string& out_;
    StringOutput os_;
    JsonWriter w_;
    bool open_ = false;
    bool failed_ = false;
};

// An empty range counts as blank; a trailing SQL comment does not, so "SELECT 1; -- x" is not
// cached.
bool isBlank(const char* p, const char* end) {
    for (; p < end; ++p) {
        switch (*p) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case '\f':
            case '\v':
                break;
            default:
                return false;
        }
    }
    return true;
}

// Steps `st` to the end, streaming its rows when it has result columns. Returns the last
// step's result code (SQLITE_DONE on success).
int run(sqlite3_stmt* st, AnswerBuilder& answer) {
    int rc = sqlite3_step(st);
    // Read the columns only after the first step: a statement re-prepared after a schema
    // change may have different ones.
    const int ncols = sqlite3_column_count(st);
    // A query with no rows still gets its columns and an empty rows array; a failing first step
    // leaves the answer to the caller's error().
    if (ncols > 0 && (rc == SQLITE_ROW || rc == SQLITE_DONE)) answer.beginResult(st, ncols);
    while (rc == SQLITE_ROW) {
        answer.row(st, ncols);
        rc = sqlite3_step(st);
    }
    return rc;
}

}  // namespace

const char* resultCodeName(int rc) {
    static constexpr const char* kNames[] = {
        "SQLITE_OK",       "SQLITE_ERROR",     "SQLITE_INTERNAL", "SQLITE_PERM",
        "SQLITE_ABORT",    "SQLITE_BUSY",      "SQLITE_LOCKED",   "SQLITE_NOMEM",
        "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",    "SQLITE_CORRUPT",
        "SQLITE_NOTFOUND", "SQLITE_FULL",      "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
        "SQLITE_EMPTY",    "SQLITE_SCHEMA",    "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
        "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS",    "SQLITE_AUTH",
        "SQLITE_FORMAT",   "SQLITE_RANGE",     "SQLITE_NOTADB",   "SQLITE_NOTICE",
        "SQLITE_WARNING",
    };
    // Extended codes keep the primary code in the low byte, e.g. SQLITE_CONSTRAINT_UNIQUE 2067 &
    // 0xff = 19, "SQLITE_CONSTRAINT"; ROW and DONE lie past the table.
    const int primary = rc & 0xff;
    if (primary == SQLITE_ROW) return "SQLITE_ROW";
    if (primary == SQLITE_DONE) return "SQLITE_DONE";
    if (primary >= 0 && static_cast<std::size_t>(primary) < std::size(kNames)) {
        return kNames[primary];
    }
    return "SQLITE_ERROR";
}

sqlite3_stmt* StatementCache::find(std::string_view sql) {
    const auto it = index_.find(sql);
    if (it == index_.end()) return nullptr;
    // splice moves the node to the front without invalidating its iterator, so the index entry
    // stays valid.
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->stmt;
}

void StatementCache::put(std::string_view sql, sqlite3_stmt* stmt) {
    // Ownership passes even at zero capacity, so the statement is finalized at once.
    if (capacity_ == 0) {
        sqlite3_finalize(stmt);
        return;
    }
    if (entries_.size() >= capacity_) {
        Entry& last = entries_.back();
        // The index key views last.sql, so it is erased before the node that holds the string is
        // popped.
        index_.erase(last.sql);
        sqlite3_finalize(last.stmt);
        entries_.pop_back();
    }
    entries_.push_front(Entry{std::string(sql), stmt});
    // The key views the copy held by the new list node, not the caller's text.
    index_.emplace(entries_.front().sql, entries_.begin());
}

void StatementCache::clear() {
    // Keys view the entries' strings, so the index goes first.
    index_.clear();
    for (Entry& e : entries_)
        sqlite3_finalize(e.stmt);
    entries_.clear();
}

std::unique_ptr<Database> Database::open(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The connection's own message is used when one was allocated.
        error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Another process may hold the file for a moment.
    sqlite3_busy_timeout(db, 5000);
    return std::unique_ptr<Database>(new Database(db));
}

Database::Database(sqlite3* db) : db_(db) {
    // Every kProgressSteps virtual machine steps SQLite calls onProgress; a nonzero return stops
    // the step with SQLITE_INTERRUPT.
    sqlite3_progress_handler(db_, kProgressSteps, &Database::onProgress, this);
}

int Database::onProgress(void* self) {
    return static_cast<Database*>(self)->interrupted_.load(std::memory_order_relaxed) ? 1 : 0;
}

void Database::interrupt() {
    // The flag is never cleared; setting it before sqlite3_interrupt also catches a statement that
    // starts just after this call.
    interrupted_ = true;
    sqlite3_interrupt(db_);
}

Database::~Database() {
    // Cached statements are finalized before the connection closes.
    cache_.clear();
    sqlite3_close_v2(db_);
}

void Database::execute(std::string_view sql, std::string& out) {
    AnswerBuilder answer(out);
    // SQLITE_OPEN_NOMUTEX leaves the connection unguarded, so this lock serializes every use of
    // db_.
    std::lock_guard<std::mutex> lock(mu_);
    if (interrupted_) {
        answer.error(SQLITE_INTERRUPT, sqlite3_errstr(SQLITE_INTERRUPT));
        return;
    }

    // A hit needs the exact same text; the statement is reset after every run, keeping the cache's
    // rule that stored statements are reset.
    if (sqlite3_stmt* cached = cache_.find(sql)) {
        const int rc = run(cached, answer);
        if (rc != SQLITE_DONE) answer.error(rc, sqlite3_errmsg(db_));
        sqlite3_reset(cached);
        answer.finish();
        return;
    }
    // sqlite3_prepare_v2 takes the length as an int.
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
        answer.error(SQLITE_TOOBIG, "SQL text too long");
        return;
    }

    const char* p = sql.data();
    const char* const end = p + sql.size();
    bool first = true;
    while (p < end) {
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &st, &tail);
        if (rc != SQLITE_OK) {
            answer.error(rc, sqlite3_errmsg(db_));
            sqlite3_finalize(st);
            return;
        }
        if (st == nullptr) {  // only white space, comments or a lone ";"
            // Stops if the tail makes no progress, which would otherwise loop forever.
            if (tail == nullptr || tail <= p) break;
            p = tail;
            continue;
        }
        // A text that is exactly one statement is kept prepared for the next time.
        const bool keep = first && sql.size() <= kMaxCachedText && isBlank(tail, end);
        first = false;
        rc = run(st, answer);
        if (rc != SQLITE_DONE) answer.error(rc, sqlite3_errmsg(db_));
        if (keep) {
            sqlite3_reset(st);
            cache_.put(sql, st);
        } else {
            sqlite3_finalize(st);
        }
        // Statements after a failure are not run.
        if (rc != SQLITE_DONE) return;
        p = tail;
    }
    answer.finish();
}

}  // namespace slt::refserver
