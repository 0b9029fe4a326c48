#pragma once

// The one SQLite connection of the reference server and the JSON answers it produces.

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace slt::refserver {

// Prepared statements of single-statement SQL texts, keyed by the exact text, least
// recently used first out. Statements are kept reset; the cache finalizes what it drops.
class StatementCache {
  public:
    explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The statement stored under `sql`, or null. A hit becomes the most recently used.
    sqlite3_stmt* find(std::string_view sql);
    // Stores `stmt` (owned from now on) under `sql`, dropping the least recently used
    // entry when full. `sql` must not be stored yet.
    void put(std::string_view sql, sqlite3_stmt* stmt);
    void clear();
    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        std::string sql;
        sqlite3_stmt* stmt;
    };
    std::size_t capacity_;
    std::list<Entry> entries_;  // most recently used first
    // Keys view the texts held by `entries_` (list nodes never move).
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

class Database {
  public:
    // Opens (creating if needed) the database at `path`; ":memory:" is a private in-memory
    // database. Returns null and sets `error` on failure.
    static std::unique_ptr<Database> open(const std::string& path, std::string& error);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs every statement of `sql` in order and writes the compact JSON answer to `out`
    // (replacing its content):
    //   {"columns":[{"name":N,"type":T},...],"rows":[[v,...],...]}  for the last statement
    //     that has result columns, or {"columns":[],"rows":[]} when none has;
    //   {"error":{"code":"SQLITE_...","message":M}}  when a statement fails; the statements
    //     before it keep their effects and the ones after it are not run.
    // Safe to call from several threads; calls are run one at a time.
    void execute(std::string_view sql, std::string& out);

    // Stops the statement running now and refuses every later one: each call of execute()
    // in flight or to come answers with an SQLITE_INTERRUPT error. Safe to call from any
    // thread at any time.
    void interrupt();

  private:
    explicit Database(sqlite3* db);

    // Texts longer than this are not worth keeping prepared.
    static constexpr std::size_t kMaxCachedText = 4096;
    static constexpr std::size_t kCacheCapacity = 256;
    // Virtual machine steps between two looks at the interrupt flag.
    static constexpr int kProgressSteps = 1000;

    // Polled by SQLite while a statement runs, so that a statement that began just as
    // interrupt() was called stops too.
    static int onProgress(void* self);

    std::atomic<bool> interrupted_{false};
    std::mutex mu_;
    sqlite3* db_;
    StatementCache cache_{kCacheCapacity};
};

// Name of the primary result code of `rc` ("SQLITE_ERROR", "SQLITE_CONSTRAINT", ...).
const char* resultCodeName(int rc);

}  // namespace slt::refserver
