// The PostgreSQL back-end against a real server: SLT_PG_HOST and SLT_PG_PORT name it
// (scripts/pg-cluster.sh starts a throw-away one), the database is "ordwyn".

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

#include "backend/pg/pg_backend.h"
#include "pg/pg_cluster.h"
#include "pg/pg_fixture.h"
#include "pg/pg_values.h"
#include "support/support.h"

namespace slt {
namespace {

using namespace std::chrono_literals;

using testing::describe;
using testing::dt;

// Builds a Row from a brace list, so the expected rows in the tables below read as row({...}).
Row row(std::initializer_list<Value> values) {
    return Row(values);
}

// Fixture for back-end tests on one server. Each test opens its own connections through connect().
// The helpers below turn an unexpected error value, server error or result shape into a non-fatal
// test failure and return an empty default, so a test goes on and reports any further mismatches.
class PgServerTest : public ::testing::Test {
  protected:
    // Skips the test when the environment names no server; otherwise fixes the parameters that
    // every connect() in the test reuses.
    void SetUp() override {
        const auto server = testing::pgServerFromEnv();
        if (!server) GTEST_SKIP() << testing::kPgServerHelp;
        const char* host = server->host.c_str();
        const char* port = server->port.c_str();
        // Every test talks to database "ordwyn"; atoll turns a port text without leading digits
        // into 0.
        params_ = pgConnectParams(host, std::atoll(port), "ordwyn");
    }

    // An opened and pinged back-end, or null after a test failure.
    std::unique_ptr<PgBackend> connect(PgDeadlines deadlines = {}) {
        // Each call opens a separate connection, so a deadline applies only to the back-end that
        // was given it, e.g. PgDeadlines{.call = 1s} in DeadlineCancelsTheStatement, while an
        // observer connection has none.
        return testing::connectPinged(params_, deadlines);
    }

    // A call that must come back as a response (no error value).
    static QueryResponse exec(PgBackend& db, const std::string& sql) {
        // The two kinds of failure the tests tell apart: an error value (r is false; deadlines and
        // lost rows end up here) and a response whose Error holds a server error.
        auto r = db.execQuery(sql);
        if (!r) {
            ADD_FAILURE() << sql << ": error value: " << r.error().text();
            // After an error value, callers get a default-constructed response and keep going.
            return {};
        }
        return std::move(*r);
    }

    // A call that must succeed without a server error.
    static QueryResponse ok(PgBackend& db, const std::string& sql) {
        // Built on exec, so an error value fails once there and then passes through with no server
        // error to report.
        QueryResponse r = exec(db, sql);
        if (r.Error) ADD_FAILURE() << sql << ": " << r.Error->Code << ": " << r.Error->Message;
        return r;
    }

    // The single value of a one-row, one-column result.
    static Value one(PgBackend& db, const std::string& sql) {
        QueryResponse r = ok(db, sql);
        // Anything other than exactly one row of one column fails, and a default Value comes back.
        // A caller comparing it with e.g. Value::integer(42) then fails as well.
        if (r.Rows.size() != 1 || r.Rows[0].size() != 1) {
            ADD_FAILURE() << sql << ": not one value";
            return {};
        }
        return r.Rows[0][0];
    }

    static std::int64_t backendPid(PgBackend& db) {
        const Value v = one(db, "SELECT pg_backend_pid()::int8");
        // -1 stands for "no pid" after a failed call, so checks such as EXPECT_GT(next, 0) catch
        // it.
        return v.kind() == Value::Kind::Int ? std::get<std::int64_t>(v.v) : -1;
    }

    // Asks until `sql` (one int8 value) gives `want`; bounded so that a broken back-end
    // fails the test instead of hanging it.
    static bool eventually(PgBackend& db, const std::string& sql, std::int64_t want) {
        // 200 tries 50 ms apart bound the wait at about 10 s plus query time. `sql` must give one
        // integer value; count(*) does.
        for (int i = 0; i < 200; ++i) {
            const Value v = one(db, sql);
            if (v == Value::integer(want)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Set in SetUp; a skipped test never reaches a body that reads it.
    PgParams params_;
};

// Each case checks the value decoded from the server's text form and the type name reported for
// the column.
TEST_F(PgServerTest, DecodesEveryTypeFromItsTextForm) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string setup;  // run first on the same connection, when not empty
        std::string sql;
        Value want;
        // Expected Columns[0].Type; empty for an enum type created in the case, which has no name
        // on the client side.
        std::string type;
    } cases[] = {
        {"", "SELECT true", Value::boolean(true), "BOOL"},
        {"", "SELECT false", Value::boolean(false), "BOOL"},
        {"", "SELECT (-32768)::int2", Value::integer(-32768), "INT2"},
        {"", "SELECT 2147483647", Value::integer(2147483647), "INT4"},
        {"", "SELECT 9223372036854775807::int8", Value::integer(9223372036854775807LL), "INT8"},
        {"", "SELECT (-9223372036854775807 - 1)::int8",
         Value::integer(std::numeric_limits<std::int64_t>::min()), "INT8"},
        {"", "SELECT 1.1::float4", Value::real(1.1), "FLOAT4"},
        {"", "SELECT 0.1::float8 + 0.2::float8", Value::real(0.1 + 0.2), "FLOAT8"},
        {"", "SELECT '5e-324'::float8", Value::real(std::numeric_limits<double>::denorm_min()),
         "FLOAT8"},
        {"", "SELECT 'NaN'::float8", Value::real(nan), "FLOAT8"},
        {"", "SELECT 'Infinity'::float8", Value::real(inf), "FLOAT8"},
        {"", "SELECT '-Infinity'::float4", Value::real(-inf), "FLOAT4"},
        {"", "SELECT 'h\u00e9llo'::text", Value::text("h\u00e9llo"), "TEXT"},
        {"", "SELECT 'abc'::varchar(10)", Value::text("abc"), "VARCHAR"},
        {"", "SELECT 'ab'::char(4)", Value::text("ab  "), "BPCHAR"},
        {"", "SELECT 'x'::\"char\"", Value::text("x"), "CHAR"},
        {"", "SELECT '\\x414243'::bytea", Value::text("ABC"), "BYTEA"},
        {"", "SELECT '\\x00ff5c'::bytea", Value::text(std::string("\0\xff\\", 3)), "BYTEA"},
        {"SET bytea_output = 'escape'", "SELECT '\\x00ff5c41'::bytea",
         Value::text(std::string("\0\xff\\A", 4)), "BYTEA"},
        {"", "SELECT DATE '2020-02-29'", Value::dateTime(dt(2020, 2, 29)), "DATE"},
        {"", "SELECT DATE '0044-03-15 BC'", Value::dateTime(dt(-43, 3, 15)), "DATE"},
        {"", "SELECT DATE '10000-01-01'", Value::dateTime(dt(10000, 1, 1)), "DATE"},
        {"", "SELECT 'infinity'::date", Value::text("infinity"), "DATE"},
        {"", "SELECT '-infinity'::timestamp", Value::text("-infinity"), "TIMESTAMP"},
        {"", "SELECT TIMESTAMP '2020-01-02 03:04:05.123456'",
         Value::dateTime(dt(2020, 1, 2, 3, 4, 5, 123456000)), "TIMESTAMP"},
        {"", "SELECT TIMESTAMP '0001-01-01 23:59:59.5 BC'",
         Value::dateTime(dt(0, 1, 1, 23, 59, 59, 500000000)), "TIMESTAMP"},
        {"SET TimeZone = 'UTC'", "SELECT TIMESTAMPTZ '2020-01-02 03:04:05+00'",
         Value::dateTime(dt(2020, 1, 2, 3, 4, 5, 0, 0, "UTC")), "TIMESTAMPTZ"},
        {"SET TimeZone = 'UTC'", "SELECT TIMESTAMPTZ '0044-03-15 12:00:00+00 BC'",
         Value::dateTime(dt(-43, 3, 15, 12, 0, 0, 0, 0, "UTC")), "TIMESTAMPTZ"},
        {"SET TimeZone = 'Europe/Berlin'", "SELECT TIMESTAMPTZ '2021-01-15 12:00:00+00'",
         Value::dateTime(dt(2021, 1, 15, 13, 0, 0, 0, 3600, "CET")), "TIMESTAMPTZ"},
        {"SET TimeZone = 'Europe/Berlin'", "SELECT TIMESTAMPTZ '2021-07-15 12:00:00.75+00'",
         Value::dateTime(dt(2021, 7, 15, 14, 0, 0, 750000000, 7200, "CEST")), "TIMESTAMPTZ"},
        {"SET TimeZone = 'Europe/Berlin'", "SELECT TIMESTAMPTZ '2150-07-15 12:00:00+00'",
         Value::dateTime(dt(2150, 7, 15, 14, 0, 0, 0, 7200, "CEST")), "TIMESTAMPTZ"},
        {"SET TimeZone = 'Australia/Sydney'", "SELECT TIMESTAMPTZ '2150-01-15 01:00:00+00'",
         Value::dateTime(dt(2150, 1, 15, 12, 0, 0, 0, 39600, "AEDT")), "TIMESTAMPTZ"},
        {"SET TimeZone = 'Asia/Kolkata'", "SELECT TIMESTAMPTZ '1850-01-01 00:00:00+00'",
         Value::dateTime(dt(1850, 1, 1, 5, 53, 28, 0, 21208, "LMT")), "TIMESTAMPTZ"},
        {"SET TIME ZONE INTERVAL '+05:30' HOUR TO MINUTE",
         "SELECT TIMESTAMPTZ '2021-01-15 12:00:00+00'",
         Value::dateTime(dt(2021, 1, 15, 17, 30, 0, 0, 19800, "")), "TIMESTAMPTZ"},
        {"", "SELECT 'infinity'::timestamptz", Value::text("infinity"), "TIMESTAMPTZ"},
        {"", "SELECT TIME '12:34:56.789'",
         Value::dateTime(dt(0, 1, 1, 12, 34, 56, 789000000, 0, "UTC")), "TIME"},
        {"", "SELECT TIME '24:00:00'", Value::dateTime(dt(0, 1, 2, 0, 0, 0, 0, 0, "UTC")), "TIME"},
        {"", "SELECT TIMETZ '12:34:56+05:30'", Value::dateTime(dt(0, 1, 1, 12, 34, 56, 0, 19800)),
         "TIMETZ"},
        {"", "SELECT TIMETZ '01:02:03.000001-03:30:15'",
         Value::dateTime(dt(0, 1, 1, 1, 2, 3, 1000, -(3 * 3600 + 30 * 60 + 15))), "TIMETZ"},
        {"", "SELECT NULL::int4", Value::absent(), "INT4"},
        {"", "SELECT NULL::timestamptz", Value::absent(), "TIMESTAMPTZ"},
        {"", "SELECT NULL::bytea", Value::absent(), "BYTEA"},
        {"", "SELECT 1.50::numeric", Value::text("1.50"), "NUMERIC"},
        {"", "SELECT '{1,2}'::int4[]", Value::text("{1,2}"), "_INT4"},
        {"", "SELECT '1 day 02:00'::interval", Value::text("1 day 02:00:00"), "INTERVAL"},
        {"", "SELECT '{\"a\":  1}'::jsonb", Value::text("{\"a\": 1}"), "JSONB"},
        {"", "SELECT '{\"a\":  1}'::json", Value::text("{\"a\":  1}"), "JSON"},
        {"", "SELECT 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid",
         Value::text("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"), "UUID"},
        {"", "SELECT 'abc'::name", Value::text("abc"), "NAME"},
        {"", "SELECT 42::oid", Value::text("42"), "OID"},
        {"", "SELECT ROW(1, 'a')", Value::text("(1,a)"), "RECORD"},
        // A type the client has no name for.
        {"CREATE TYPE pg_temp.slt_mood AS ENUM ('happy')", "SELECT 'happy'::pg_temp.slt_mood",
         Value::text("happy"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // A fresh connection for each case keeps one case's SET and temporary type from reaching
        // the next; e.g. the bytea escape case would otherwise change later bytea results.
        auto db = connect();
        ASSERT_TRUE(db);
        if (!c.setup.empty()) ok(*db, c.setup);
        const QueryResponse r = ok(*db, c.sql);
        ASSERT_EQ(r.Columns.size(), 1u);
        EXPECT_EQ(r.Columns[0].Type, c.type);
        ASSERT_EQ(r.Rows.size(), 1u);
        ASSERT_EQ(r.Rows[0].size(), 1u);
        const Value& got = r.Rows[0][0];
        // NaN wants are checked by kind and std::isnan rather than with ==, so the result does not
        // depend on how Value compares NaN.
        if (c.want.kind() == Value::Kind::Double && std::isnan(std::get<double>(c.want.v))) {
            ASSERT_EQ(got.kind(), Value::Kind::Double);
            EXPECT_TRUE(std::isnan(std::get<double>(got.v)));
        } else {
            EXPECT_EQ(got, c.want) << describe(got);
        }
    }
}

// Column names keep their case and spaces, rows keep the server's ORDER BY x DESC order (3, 2, 1),
// and a NULL column decodes as absent.
TEST_F(PgServerTest, ColumnsAndRowsInServerOrder) {
    auto db = connect();
    ASSERT_TRUE(db);
    const QueryResponse r = ok(*db,
                               "SELECT x AS n, 'v' || x AS \"Mixed Case\", NULL::text AS z "
                               "FROM generate_series(1, 3) x ORDER BY x DESC");
    ASSERT_EQ(r.Columns.size(), 3u);
    EXPECT_EQ(r.Columns[0].Name, "n");
    EXPECT_EQ(r.Columns[0].Type, "INT4");
    EXPECT_EQ(r.Columns[1].Name, "Mixed Case");
    EXPECT_EQ(r.Columns[1].Type, "TEXT");
    EXPECT_EQ(r.Columns[2].Name, "z");
    const std::vector<Row> want = {
        row({Value::integer(3), Value::text("v3"), Value::absent()}),
        row({Value::integer(2), Value::text("v2"), Value::absent()}),
        row({Value::integer(1), Value::text("v1"), Value::absent()}),
    };
    EXPECT_EQ(r.Rows, want);

    // A result with no rows still carries its column list.
    const QueryResponse none = ok(*db, "SELECT 1 AS a WHERE false");
    ASSERT_EQ(none.Columns.size(), 1u);
    EXPECT_TRUE(none.Rows.empty());

    // Many rows, read one by one.
    const QueryResponse many = ok(*db, "SELECT x FROM generate_series(1, 20000) x");
    // 20000 rows; the last one checks that none were lost or reordered at the end.
    ASSERT_EQ(many.Rows.size(), 20000u);
    EXPECT_EQ(many.Rows.back()[0], Value::integer(20000));
}

TEST_F(PgServerTest, ClassificationDecidesTheErrorCode) {
    struct Case {
        std::string sql, code;
    } cases[] = {
        {"SELECT * FROM slt_missing_table", "QUERY_ERROR"},
        {"  \t\n select * from slt_missing_table", "QUERY_ERROR"},
        {"\u00a0SELECT * FROM slt_missing_table", "QUERY_ERROR"},
        {"\u017felect 1", "QUERY_ERROR"},  // long s: query path, but not SQL to the server
        {"SELECTED", "QUERY_ERROR"},
        {"explain select * from slt_missing_table", "QUERY_ERROR"},
        {"PRAGMA table_info(t)", "QUERY_ERROR"},
        {"WITH x AS (SELECT 1) SELECT * FROM slt_missing_table", "EXEC_ERROR"},
        {"INSERT INTO slt_missing_table VALUES (1) RETURNING *", "EXEC_ERROR"},
        {"VALUES (1/0)", "EXEC_ERROR"},
        {"(SELECT * FROM slt_missing_table)", "EXEC_ERROR"},
        {"/* c */ SELECT * FROM slt_missing_table", "EXEC_ERROR"},
        {"-- c\nSELECT * FROM slt_missing_table", "EXEC_ERROR"},
        {"SHOW slt.no_such_setting", "EXEC_ERROR"},
        {"COPY slt_missing_table FROM STDIN", "EXEC_ERROR"},
    };
    auto db = connect();
    ASSERT_TRUE(db);
    // Every failure gives a non-empty one-line message and neither columns nor rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const QueryResponse r = exec(*db, c.sql);
        ASSERT_TRUE(r.Error.has_value());
        EXPECT_EQ(r.Error->Code, c.code);
        EXPECT_FALSE(r.Error->Message.empty());
        EXPECT_EQ(r.Error->Message.find('\n'), std::string::npos) << r.Error->Message;
        EXPECT_TRUE(r.Columns.empty());
        EXPECT_TRUE(r.Rows.empty());
    }
    // Message form: severity, server text, then the SQLSTATE in parentheses.
    const QueryResponse missing = exec(*db, "SELECT * FROM slt_missing_table");
    ASSERT_TRUE(missing.Error.has_value());
    EXPECT_EQ(missing.Error->Message,
              "ERROR: relation \"slt_missing_table\" does not exist (SQLSTATE 42P01)");
}

// Row-returning texts keep their columns and rows on either path. Statements without rows give no
// columns. The SET-then-SELECT text comes back with neither columns nor rows.
TEST_F(PgServerTest, RowsOfEitherPath) {
    struct Case {
        std::string sql;
        std::vector<Column> columns;
        std::vector<Row> rows;
    } cases[] = {
        {"  select 1 AS a", {{"a", "INT4"}}, {row({Value::integer(1)})}},
        // Row-returning texts on the command path keep their rows.
        {"WITH x AS (SELECT 2 AS b) SELECT b FROM x", {{"b", "INT4"}}, {row({Value::integer(2)})}},
        {"VALUES (3, 'c')",
         {{"column1", "INT4"}, {"column2", "TEXT"}},
         {row({Value::integer(3), Value::text("c")})}},
        {"SHOW bytea_output", {{"bytea_output", "TEXT"}}, {row({Value::text("hex")})}},
        {"INSERT INTO slt_rows VALUES (7), (8) RETURNING a",
         {{"a", "INT4"}},
         {row({Value::integer(7)}), row({Value::integer(8)})}},
        {"INSERT INTO slt_rows SELECT 1 WHERE false RETURNING a", {{"a", "INT4"}}, {}},
        // Results without rows.
        {"INSERT INTO slt_rows VALUES (9)", {}, {}},
        {"UPDATE slt_rows SET a = a + 1", {}, {}},
        {"SELECT 1 INTO TEMP slt_into", {}, {}},
        {"", {}, {}},
        {";", {}, {}},
        {"DROP TABLE IF EXISTS slt_never_created", {}, {}},
        {"COPY (SELECT x FROM generate_series(1, 1000) x) TO STDOUT", {}, {}},
        {"SET application_name = 'slt'; SELECT 5", {}, {}},
    };
    auto db = connect();
    ASSERT_TRUE(db);
    // The temp table belongs to this connection and is shared by the cases in order: the INSERTs
    // of 7, 8 and 9 run before the UPDATE.
    ok(*db, "CREATE TEMP TABLE slt_rows (a int)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const QueryResponse r = ok(*db, c.sql);
        ASSERT_EQ(r.Columns.size(), c.columns.size());
        for (std::size_t i = 0; i < c.columns.size(); ++i) {
            EXPECT_EQ(r.Columns[i].Name, c.columns[i].Name);
            EXPECT_EQ(r.Columns[i].Type, c.columns[i].Type);
        }
        EXPECT_EQ(r.Rows, c.rows);
    }
    // EXPLAIN returns its plan lines as text in one column named "QUERY PLAN".
    const QueryResponse plan = ok(*db, "EXPLAIN SELECT 1");
    ASSERT_EQ(plan.Columns.size(), 1u);
    EXPECT_EQ(plan.Columns[0].Name, "QUERY PLAN");
    ASSERT_FALSE(plan.Rows.empty());
    EXPECT_EQ(plan.Rows[0][0].kind(), Value::Kind::Text);
}

TEST_F(PgServerTest, SeveralStatementsInOneText) {
    struct Case {
        std::string sql;
        std::string code;  // empty: no error
        std::vector<Row> rows;
    } cases[] = {
        // Query path: the first result only; later errors are not reported.
        {"SELECT 1; SELECT 2", "", {row({Value::integer(1)})}},
        {"SELECT 1; SELECT * FROM slt_missing_table", "", {row({Value::integer(1)})}},
        {"SELECT 'a' UNION ALL SELECT 'b'; SELECT 1/0",
         "",
         {row({Value::text("a")}), row({Value::text("b")})}},
        {"SELECT * FROM slt_missing_table; SELECT 1", "QUERY_ERROR", {}},
        // Command path: an error in any statement.
        {"CREATE TEMP TABLE slt_multi (a int); INSERT INTO slt_missing_table VALUES (1)",
         "EXEC_ERROR",
         {}},
        {"SET search_path = public; SELECT * FROM slt_missing_table", "EXEC_ERROR", {}},
        {"DO $$BEGIN END$$; SELECT 1; SELECT 1/0", "EXEC_ERROR", {}},
        {"VALUES (1); VALUES (1/0)", "EXEC_ERROR", {}},
        {"SET application_name = 'a'; SET application_name = 'b'", "", {}},
    };
    auto db = connect();
    ASSERT_TRUE(db);
    // After each text, SELECT 42 shows that the connection is ready for the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const QueryResponse r = exec(*db, c.sql);
        if (c.code.empty()) {
            // The streamed message is only evaluated when the expectation fails, that is, when
            // Error holds a value.
            EXPECT_FALSE(r.Error.has_value()) << r.Error->Message;
        } else {
            ASSERT_TRUE(r.Error.has_value());
            EXPECT_EQ(r.Error->Code, c.code);
        }
        EXPECT_EQ(r.Rows, c.rows);
        // The connection is ready for the next text.
        EXPECT_EQ(one(*db, "SELECT 42"), Value::integer(42));
    }
    // The failed multi-statement text ran as one implicit transaction.
    EXPECT_EQ(one(*db, "SELECT to_regclass('pg_temp.slt_multi') IS NULL"), Value::boolean(true));
}

// On the query path, a server error after rows have arrived is an error value. "rows error: " is
// prefixed to the server's text, and that text is kept as the cause.
TEST_F(PgServerTest, ErrorAfterRowsBeganIsAnErrorValue) {
    auto db = connect();
    ASSERT_TRUE(db);
    // Trace: x=1 gives 1/(-2)=0 and x=2 gives -1, then x=3 divides by zero.
    const auto r = db->execQuery("SELECT 1/(x-3) FROM generate_series(1,5) x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "rows error: ERROR: division by zero (SQLSTATE 22012)");
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->text(), "ERROR: division by zero (SQLSTATE 22012)");
    // The error value leaves the connection usable.
    EXPECT_EQ(one(*db, "SELECT 42"), Value::integer(42));

    struct Case {
        std::string sql, code;
    } folded[] = {
        // The error comes before the first row: a failed query.
        {"SELECT 1/(x-1) FROM generate_series(1,5) x", "QUERY_ERROR"},
        // The command path folds every failure.
        {"WITH q AS (SELECT 1/(x-3) AS v FROM generate_series(1,5) x) SELECT v FROM q",
         "EXEC_ERROR"},
    };
    // Here the failure becomes a response: x=1 divides by zero before any row on the query path,
    // and the WITH text is on the command path. Neither keeps the rows.
    for (const auto& c : folded) {
        SCOPED_TRACE(c.sql);
        const QueryResponse resp = exec(*db, c.sql);
        ASSERT_TRUE(resp.Error.has_value());
        EXPECT_EQ(resp.Error->Code, c.code);
        EXPECT_EQ(resp.Error->Message, "ERROR: division by zero (SQLSTATE 22012)");
        EXPECT_TRUE(resp.Rows.empty());
        EXPECT_EQ(one(*db, "SELECT 42"), Value::integer(42));
    }
}

TEST_F(PgServerTest, ValueThatDoesNotParseEndsTheRows) {
    auto db = connect();
    ASSERT_TRUE(db);
    // A zone given by a POSIX rule is not in the zone database: in a style that prints zone
    // abbreviations, its "ABC" cannot be turned into an offset.
    ok(*db, "SET TimeZone = 'ABC+3'");
    ok(*db, "SET DateStyle = 'SQL'");
    // Under UTC-3 the first timestamp prints as 09:00 with the zone abbreviation ABC. Decoding it
    // fails, and the query path ends the rows with an error value.
    const auto r = db->execQuery(
        "SELECT x, TIMESTAMPTZ '2020-01-02 12:00:00+00' + x * INTERVAL '1 day' AS t "
        "FROM generate_series(0, 2) x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(),
              "rows error: column \"t\": cannot parse \"01/02/2020 09:00:00 ABC\" as TIMESTAMPTZ");

    // The same decoding failure on the command path is a response with EXEC_ERROR. Its message
    // names the column and has no "rows error: " prefix.
    const QueryResponse cmd = exec(*db, "VALUES (TIMESTAMPTZ '2020-01-02 12:00:00+00')");
    ASSERT_TRUE(cmd.Error.has_value());
    EXPECT_EQ(cmd.Error->Code, "EXEC_ERROR");
    EXPECT_EQ(cmd.Error->Message,
              "column \"column1\": cannot parse \"01/02/2020 09:00:00 ABC\" as TIMESTAMPTZ");
    EXPECT_TRUE(cmd.Rows.empty());

    // ISO style prints a numeric offset (-03), which decodes to -3 * 3600 seconds.
    ok(*db, "SET DateStyle = 'ISO'");
    EXPECT_EQ(one(*db, "SELECT TIMESTAMPTZ '2020-01-02 12:00:00+00'"),
              Value::dateTime(dt(2020, 1, 2, 9, 0, 0, 0, -3 * 3600)));
}

// Each text gets a new connection with a 1 s call deadline; `observer` watches the server side.
TEST_F(PgServerTest, DeadlineCancelsTheStatement) {
    // Both paths: the passing of the deadline is a failure of the call, not of the text.
    const std::string texts[] = {"SELECT pg_sleep(30)", "DO $$BEGIN PERFORM pg_sleep(30); END$$"};
    auto observer = connect();
    ASSERT_TRUE(observer);
    for (const auto& sql : texts) {
        SCOPED_TRACE(sql);
        auto db = connect(PgDeadlines{.call = 1s});
        ASSERT_TRUE(db);
        // Taken before the call, to find the session afterwards and to tell a new connection from
        // the old one.
        const std::int64_t pid = backendPid(*db);
        const auto r = db->execQuery(sql);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), "canceling statement: deadline of 1s exceeded");
        // The server no longer runs it (the sleep would last 30 s otherwise).
        EXPECT_TRUE(eventually(*observer,
                               "SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                                   std::to_string(pid) + " AND state = 'active'",
                               0));
        // The next call works, on a new connection.
        const std::int64_t next = backendPid(*db);
        EXPECT_GT(next, 0);
        EXPECT_NE(next, pid);
    }
}

// A second thread waits until db's session is active in pg_sleep, then has the server end that
// session while execQuery is blocked in the call.
TEST_F(PgServerTest, ConnectionLostDuringACall) {
    auto db = connect();
    ASSERT_TRUE(db);
    auto observer = connect();
    ASSERT_TRUE(observer);
    const std::int64_t pid = backendPid(*db);
    // Written by the killer thread and read only after join.
    std::atomic<bool> terminated = false;
    std::thread killer([&] {
        const std::string active =
            "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
            " AND state = 'active' AND query LIKE 'SELECT pg_sleep%'";
        // If the sleep never shows as active, the thread returns without terminating, and the
        // ASSERT below fails.
        if (!eventually(*observer, active, 1)) return;
        terminated = one(*observer, "SELECT pg_terminate_backend(" + std::to_string(pid) + ")") ==
                     Value::boolean(true);
    });
    const auto r = db->execQuery("SELECT pg_sleep(30)");
    killer.join();
    ASSERT_TRUE(terminated);
    // The server ended the session: an error value with the server's text.
    ASSERT_FALSE(r.has_value());
    // 57P01 is the SQLSTATE the server gives for a session it terminated.
    EXPECT_NE(r.error().text().find("SQLSTATE 57P01"), std::string::npos) << r.error().text();
    // The next call opens a new connection.
    const std::int64_t next = backendPid(*db);
    EXPECT_GT(next, 0);
    EXPECT_NE(next, pid);
}

// The session is ended while idle, and the loop waits until it is gone from pg_stat_activity. The
// next text must then succeed on a replacement connection instead of failing on the dead one.
TEST_F(PgServerTest, ConnectionClosedWhileIdleIsReplacedBeforeSending) {
    auto db = connect();
    ASSERT_TRUE(db);
    auto observer = connect();
    ASSERT_TRUE(observer);
    const std::int64_t pid = backendPid(*db);
    EXPECT_EQ(one(*observer, "SELECT pg_terminate_backend(" + std::to_string(pid) + ")"),
              Value::boolean(true));
    ASSERT_TRUE(eventually(
        *observer, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid), 0));
    // The text is sent on a new connection, not failed.
    ok(*db, "CREATE TEMP TABLE slt_after_close (a int)");
    EXPECT_NE(backendPid(*db), pid);
}

// Uses a private server so that restarting it leaves the shared test server alone.
TEST_F(PgServerTest, ServerRestartedMidRun) {
    testing::PrivateCluster cluster;
    ASSERT_TRUE(cluster.started()) << cluster.log();
    auto opened = PgBackend::open(pgConnectParams("127.0.0.1", cluster.port(), "ordwyn"));
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    // A reference into `opened`, which lives until the end of the test.
    PgBackend& db = **opened;
    ASSERT_TRUE(db.ping().has_value());
    const std::int64_t pid = backendPid(db);

    // A non-zero status fails here, showing the restart's output.
    const auto restart = cluster.restart();
    ASSERT_EQ(restart.status, 0) << restart.out << restart.err;

    // Both paths work right away, on a new connection.
    EXPECT_EQ(one(db, "SELECT 42"), Value::integer(42));
    ok(db, "CREATE TEMP TABLE slt_after_restart (a int)");
    EXPECT_NE(backendPid(db), pid);
}

TEST_F(PgServerTest, TextWithNulByteIsNotSent) {
    auto db = connect();
    ASSERT_TRUE(db);
    // The explicit length 11 keeps the embedded NUL inside the text.
    const QueryResponse r = exec(*db, std::string("SELECT 1\0 2", 11));
    ASSERT_TRUE(r.Error.has_value());
    // The text is refused as a QUERY_ERROR response naming NUL, and the connection stays usable.
    EXPECT_EQ(r.Error->Code, "QUERY_ERROR");
    EXPECT_NE(r.Error->Message.find("NUL"), std::string::npos);
    EXPECT_EQ(one(*db, "SELECT 42"), Value::integer(42));
}

TEST_F(PgServerTest, CloseAndReuse) {
    auto db = connect();
    ASSERT_TRUE(db);
    const std::int64_t pid = backendPid(*db);
    // close() does not end the back-end's use: the next call opens a new session (another pid),
    // and ping works.
    db->close();
    EXPECT_NE(backendPid(*db), pid);
    ASSERT_TRUE(db->ping().has_value());
}

}  // namespace
}  // namespace slt
