// Several workers over PostgreSQL: one database per name given, or scratch databases made for
// the run from one name and dropped at its end, also when making one fails.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/pg/pg_backend.h"
#include "pg/pg_fixture.h"
#include "support/support.h"

namespace slt::testing {
namespace {

class PgParallelTest : public PgRunTest {
  protected:
    // The names of the databases whose name starts with `prefix`.
    std::vector<std::string> databasesLike(const std::string& prefix) {
        auto db = PgBackend::open(pgConnectParams(host_, std::atoll(port_.c_str()), "ordwyn"));
        EXPECT_TRUE(db.has_value());
        std::vector<std::string> names;
        if (!db) return names;
        auto r = (*db)->execQuery("SELECT datname FROM pg_database ORDER BY datname");
        EXPECT_TRUE(r.has_value() && !r->Error);
        if (!r || r->Error) return names;
        for (const Row& row : r->Rows) {
            const auto& name = std::get<std::string>(row.at(0).v);
            if (name.starts_with(prefix)) names.push_back(name);
        }
        return names;
    }
};

// Scripts on one table name, each counting its own rows: on a shared database they clash.
void writeCountingScripts(const TempDir& d, int scripts, int rows) {
    for (int k = 0; k < scripts; ++k) {
        std::string s = "statement ok\nCREATE TABLE t1 (a INTEGER)\n\n";
        for (int i = 1; i <= rows; ++i) {
            s += "statement ok\nINSERT INTO t1 VALUES(" + std::to_string(i) + ")\n\n";
            s += "query I\nSELECT count(*) FROM t1\n----\n" + std::to_string(i) + "\n\n";
        }
        d.write("t/s" + std::to_string(k) + ".test", s);
    }
}

TEST_F(PgParallelTest, ScratchDatabasesIsolateTheWorkersAndAreDropped) {
    const std::string db = freshDatabase();
    TempDir d;
    writeCountingScripts(d, 4, 30);
    std::vector<std::string> args = pgArgs(db);
    args.insert(args.end(), {"-j", "3", "-dir", "t"});
    const RunResult r = runRunner(args, d.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readSummary(r.out).passed, 4 * 61);
    // One connection line, for the database named; the scratch ones are gone afterwards.
    EXPECT_TRUE(r.out.starts_with("Connected to PostgreSQL at " + host_ + ":" + port_ +
                                  " (database: " + db + ")\n\r"))
        << r.out;
    EXPECT_EQ(databasesLike(db + "_"), std::vector<std::string>{});
}

TEST_F(PgParallelTest, EveryNamedDatabaseIsPingedInListOrder) {
    const std::string a = freshDatabase();
    const std::string b = freshDatabase();
    TempDir d;
    writeCountingScripts(d, 3, 20);
    std::vector<std::string> args = pgArgs(a + "," + b);
    args.insert(args.end(), {"-dir", "t"});
    const RunResult r = runRunner(args, d.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string head = "Connected to PostgreSQL at " + host_ + ":" + port_ + " (database: ";
    EXPECT_TRUE(r.out.starts_with(head + a + ")\n" + head + b + ")\n")) << r.out;
    EXPECT_EQ(readSummary(r.out).passed, 3 * 41);
}

TEST_F(PgParallelTest, DatabaseThatCannotBeMadeEndsTheRunAndDropsTheOthers) {
    // Names are cut to 63 bytes by the server: with a name this long the second scratch
    // database has the first one's name and cannot be made.
    const std::string db = "slt_long_" + std::string(53, 'n');
    admin("DROP DATABASE IF EXISTS " + db);
    admin("CREATE DATABASE " + db);
    databases_.push_back(db);
    TempDir d;
    writeCountingScripts(d, 2, 2);
    std::vector<std::string> args = pgArgs(db);
    args.insert(args.end(), {"-j", "2", "-dir", "t"});
    const RunResult r = runRunner(args, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("cannot create database \"" + db + "_2_")) << r.err;
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    // Nothing ran, and the one that was made is gone again.
    EXPECT_EQ(r.out.find("Summary"), std::string::npos);
    EXPECT_EQ(databasesLike(db.substr(0, 60)), std::vector<std::string>{db});
}

TEST_F(PgParallelTest, TooFewNamesIsACommandLineError) {
    std::vector<std::string> args = pgArgs("a,b");
    args.insert(args.end(), {"-j", "3"});
    const RunResult r = runRunner(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("-j 3 needs 3 database names in -pg-db, got 2\nUsage of "))
        << r.err;
}

// No more workers, nor scratch databases, than there are scripts.
TEST_F(PgParallelTest, MoreWorkersThanScriptsMakeOneDatabasePerScript) {
    const std::string db = freshDatabase();
    TempDir d;
    const std::string scratch =
        "query I\nSELECT count(*) FROM pg_database WHERE datname LIKE '" + db + "\\_%'\n----\n2\n";
    d.write("t/a.test", scratch);
    d.write("t/b.test", scratch);
    std::vector<std::string> args = pgArgs(db);
    args.insert(args.end(), {"-j", "4", "-dir", "t", "-progress=false"});
    const RunResult r = runRunner(args, d.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readSummary(r.out).passed, 2);
    EXPECT_EQ(databasesLike(db + "_"), std::vector<std::string>{});
}

TEST_F(PgParallelTest, NameGivenTwiceIsACommandLineError) {
    std::vector<std::string> args = pgArgs("a,b,a");
    const RunResult r = runRunner(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(
        r.err.starts_with("-pg-db names the database \"a\" twice: each worker needs a "
                          "database of its own\nUsage of "))
        << r.err;
}

}  // namespace
}  // namespace slt::testing
