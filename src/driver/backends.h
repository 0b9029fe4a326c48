#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/pg/pg_backend.h"
#include "common/error.h"
#include "common/interrupt.h"
#include "driver/options.h"

namespace slt {

// The back-ends of a run: one per worker, each on a database no other worker touches. With
// -pg, one database name and several workers, the workers run in scratch databases made for
// this run over a connection to the named one, and dropped again at its end.
class Backends {
  public:
    // Opens the back-ends the options ask for; with -pg, connects to and pings each named
    // database and prints its "Connected to PostgreSQL" line, in list order. The error is the
    // message to print. The workers' calls give up at once when the interrupt is raised; the
    // statements that make and drop scratch databases do not. While scratch databases exist,
    // the interrupt's exit note names them.
    static Result<Backends> open(const Options& o, const Interrupt& interrupt = {});

    // With scratch databases to make: makes one for each worker, but no more than there are
    // `scripts`, (quoted, so their letter case is kept) and opens the workers' back-ends on
    // them. On failure those already made are dropped again.
    Result<void> createScratch(const Options& o, std::size_t scripts);

    // Closes the workers' connections and drops the scratch databases; the errors of the
    // drops that failed, one message each.
    std::vector<std::string> dropScratch();

    const std::vector<std::unique_ptr<Backend>>& workers() const { return workers_; }

  private:
    std::vector<std::unique_ptr<Backend>> workers_;
    std::unique_ptr<PgBackend> admin_;  // the named database, when scratch ones are needed
    std::int64_t scratchWanted_ = 0;
    Interrupt interrupt_;
    std::vector<std::string> scratch_;   // made so far
    std::deque<std::string> exitNotes_;  // every note given, never moved

    void noteScratchLeft(const std::vector<std::string>& left);
};

// "<name>_<k>_<run>" for worker k (from 1) of the run `run`.
std::string scratchDatabaseName(const std::string& name, std::int64_t k, const std::string& run);

// An SQL identifier in double quotes, a double quote inside doubled.
std::string quoteIdentifier(std::string_view name);

}  // namespace slt
