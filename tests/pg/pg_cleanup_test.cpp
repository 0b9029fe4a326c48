// The clean-up before a script over a real PostgreSQL server (SLT_PG_HOST and SLT_PG_PORT
// name it, scripts/pg-cluster.sh starts a throw-away one). PostgreSQL refuses to drop a table
// while a view or another table's foreign key depends on it, and rejects names cut in the
// middle, so a script run a second time passes only when the leftovers of the first run are
// dropped in the right order and by their right names.

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/pg/pg_backend.h"
#include "pg/pg_fixture.h"
#include "support/support.h"

namespace slt::testing {
namespace {

// Each object depends on one created before it, except `t` and the quoted name, which are
// written as the clean-up used to misread them. Every CREATE fails while a leftover of the
// same name is still there, and the queries see doubled rows.
const char* const kScript =
    "statement ok\nCREATE TABLE base (id INTEGER PRIMARY KEY)\n\n"
    "statement ok\nCREATE TABLE child (id INTEGER REFERENCES base(id))\n\n"
    "statement ok\nCREATE VIEW on_base AS SELECT id FROM base\n\n"
    "statement ok\nCREATE VIEW on_view(id) AS SELECT id FROM on_base\n\n"
    "statement ok\nCREATE TABLE t(a INT)\n\n"
    "statement ok\nCREATE TABLE \"Quoted T\" (a INT)\n\n"
    "statement ok\nINSERT INTO base VALUES(1)\n\n"
    "statement ok\nINSERT INTO child VALUES(1)\n\n"
    "statement ok\nINSERT INTO t VALUES(2)\n\n"
    "statement ok\nINSERT INTO \"Quoted T\" VALUES(3)\n\n"
    "query I nosort\nSELECT count(*) FROM on_view JOIN child USING (id)\n----\n1\n\n"
    "query I nosort\nSELECT a FROM t\n----\n2\n\n"
    "query I nosort\nSELECT a FROM \"Quoted T\"\n----\n3\n";
constexpr long long kRecords = 13;

class PgCleanupTest : public PgRunTest {
  protected:
    void SetUp() override {
        PgRunTest::SetUp();
        if (!IsSkipped()) db_ = freshDatabase();
    }

    std::string db_;
};

TEST_F(PgCleanupTest, ScriptWithDependentObjectsPassesTwice) {
    TempDir dir;
    dir.write("s.test", kScript);
    const std::string log = dir.path() + "/failures.log";
    const std::string passed = "passed:  \x1b[32m" + std::to_string(kRecords) + "/" +
                               std::to_string(kRecords) + " (100.0%)\x1b[0m\n";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const RunResult r = runRunner({"-pg", "-pg-host", host_, "-pg-port", port_, "-pg-db", db_,
                                       "-file", "s.test", "-log", log},
                                      dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readFile(log), "");
        EXPECT_NE(r.out.find(passed), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace slt::testing
