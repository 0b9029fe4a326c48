// Parts of the PostgreSQL back-end that need no server: the connection string, the
// query/command classification, type names, text decoding and the behaviour of open and
// ping where nothing answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "backend/pg/pg_backend.h"
#include "pg/pg_values.h"

namespace slt {
namespace {

using testing::dt;
using namespace testing::pgtype;

// pgConnectParams returns its arguments as key/value pairs without quoting or parsing them. The
// second call passes a space in the host, a negative port and a dbname that holds a quote and
// "sslmode=require", and each comes back exactly as given.
TEST(PgConnectParams, KeepValuesUnchanged) {
    EXPECT_EQ(pgConnectParams("localhost", 5432, "ordwyn"), (PgParams{{"host", "localhost"},
                                                                      {"port", "5432"},
                                                                      {"dbname", "ordwyn"},
                                                                      {"sslmode", "disable"}}));
    // "a'b sslmode=require" stays one dbname value rather than being read as a second setting, so
    // the fourth pair still holds sslmode "disable".
    EXPECT_EQ(pgConnectParams("my host", -1, "a'b sslmode=require"),
              (PgParams{{"host", "my host"},
                        {"port", "-1"},
                        {"dbname", "a'b sslmode=require"},
                        {"sslmode", "disable"}}));
}

TEST(PgClassification, QueryTextsBeginWithSelectPragmaOrExplain) {
    struct Case {
        std::string sql;
        // The expected classification: true for query text, false for a command.
        bool query;
    } cases[] = {
        {"SELECT 1", true},
        {"select 1", true},
        {" \t\n  sElEcT 1", true},
        {"\u00a0\u3000select 1", true},  // Unicode white space is trimmed
        {"SELECTED", true},              // no word boundary
        {"SELECT", true},
        {"\u017felect 1", true},  // long s upper-cases to S
        {"pragma table_info(t)", true},
        {"EXPLAIN SELECT 1", true},
        {"explain analyze select 1", true},
        {"SELEC", false},
        {"WITH x AS (SELECT 1) SELECT * FROM x", false},
        {"VALUES (1)", false},
        {"SHOW TimeZone", false},
        {"(SELECT 1)", false},
        {"-- c\nSELECT 1", false},
        {"/* c */ SELECT 1", false},
        {"INSERT INTO t VALUES (1) RETURNING a", false},
        {"\u200bSELECT 1", false},  // zero-width space is not white space
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) {
        // The streamed SQL names the failing case; the loop goes on through the remaining cases.
        EXPECT_EQ(pgIsQueryText(c.sql), c.query) << c.sql;
    }
}

// pgTypeName maps a built-in type OID to its upper-case name, and array types carry a leading
// underscore (1007 gives "_INT4"). OID 0, OIDs of no built-in type such as 15, and OIDs of
// user-made types such as 16384 all give an empty string.
TEST(PgTypeNames, BuiltInTypesByNumber) {
    struct Case {
        unsigned oid;
        std::string name;
    } cases[] = {
        {16, "BOOL"},
        {17, "BYTEA"},
        {18, "CHAR"},
        {20, "INT8"},
        {21, "INT2"},
        {23, "INT4"},
        {25, "TEXT"},
        {700, "FLOAT4"},
        {701, "FLOAT8"},
        {1042, "BPCHAR"},
        {1043, "VARCHAR"},
        {1082, "DATE"},
        {1083, "TIME"},
        {1114, "TIMESTAMP"},
        {1184, "TIMESTAMPTZ"},
        {1266, "TIMETZ"},
        {1700, "NUMERIC"},
        {1007, "_INT4"},
        {3802, "JSONB"},
        {2950, "UUID"},
        {2278, "VOID"},
        {6157, "_INT8MULTIRANGE"},
        {0, ""},
        {15, ""},
        {16384, ""},
        {99999, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pgTypeName(c.oid), c.name) << c.oid;
    }
}

// ISO dates in the given session time zone.
PgTextSettings inZone(std::string_view timeZone) {
    // Only the time zone is set; every other setting keeps its default. An empty zone gives a
    // timestamptz with no zone name, as the decoding cases show.
    PgTextSettings s;
    s.timeZone = timeZone;
    return s;
}

// Compares a decoded value with the expected one; NaN equals NaN here.
void expectValue(const Result<Value>& got, const Value& want, const std::string& what) {
    // ASSERT here returns from this helper only, so the caller's loop goes on to the next case.
    // got.error() is read only when the assertion fails, which is when there is no value.
    ASSERT_TRUE(got.has_value()) << what << ": " << got.error().text();
    // NaN never compares equal, even to itself, so a NaN expectation is checked by kind and isnan
    // rather than with EXPECT_EQ.
    if (want.kind() == Value::Kind::Double && std::isnan(std::get<double>(want.v))) {
        ASSERT_EQ(got->kind(), Value::Kind::Double) << what;
        EXPECT_TRUE(std::isnan(std::get<double>(got->v))) << what;
        return;
    }
    EXPECT_EQ(*got, want) << what;
}

// Each case decodes one text form into a Value. float4 text is read straight into a double, so
// "1.1" yields the double 1.1, not a widened float. bytea accepts the \x hex form, the
// backslash-octal escape form, and plain text, which is taken unchanged. A BC year n becomes
// astronomical year 1 - n: 0044 BC gives -43 and 0001 BC gives 0. infinity and -infinity stay
// text. Time values sit on 1 January of year 0, and 24:00:00 moves to 2 January.
TEST(PgTextDecoder, DecodesEachTypeFromItsTextForm) {
    struct Case {
        unsigned oid;
        std::string text;
        // The session zone, handed over through inZone. It matters only to timestamptz; the other
        // types leave it empty.
        std::string timeZone;
        // For timestamptz, the offset comes from the text. The zone name is kept only when the
        // session zone resolves and its offset at that instant equals the printed one.
        Value want;
    } cases[] = {
        {kBool, "t", "", Value::boolean(true)},
        {kBool, "f", "", Value::boolean(false)},
        {kBool, "true", "", Value::boolean(true)},
        {kInt2, "-32768", "", Value::integer(-32768)},
        {kInt4, "0", "", Value::integer(0)},
        {kInt8, "9223372036854775807", "", Value::integer(9223372036854775807LL)},
        {kInt8, "-9223372036854775808", "",
         Value::integer(std::numeric_limits<std::int64_t>::min())},
        {kFloat4, "1.1", "", Value::real(1.1)},  // full precision, not float's 1.1
        {kFloat8, "0.30000000000000004", "", Value::real(0.1 + 0.2)},
        {kFloat8, "5e-324", "", Value::real(std::numeric_limits<double>::denorm_min())},
        {kFloat8, "1.7976931348623157e+308", "", Value::real(std::numeric_limits<double>::max())},
        {kFloat8, "NaN", "", Value::real(std::numeric_limits<double>::quiet_NaN())},
        {kFloat8, "Infinity", "", Value::real(std::numeric_limits<double>::infinity())},
        {kFloat4, "-Infinity", "", Value::real(-std::numeric_limits<double>::infinity())},
        {kText, "a\tb ", "", Value::text("a\tb ")},
        {kBpchar, "ab  ", "", Value::text("ab  ")},
        {kNumeric, "1.50", "", Value::text("1.50")},
        {kBytea, "\\x414243", "", Value::text("ABC")},
        {kBytea, "\\x00FF5c", "", Value::text(std::string("\0\xff\\", 3))},
        {kBytea, "\\x", "", Value::text("")},
        {kBytea, "\\000\\377\\\\A", "", Value::text(std::string("\0\xff\\A", 4))},
        {kBytea, "plain", "", Value::text("plain")},
        {kDate, "2020-02-29", "", Value::dateTime(dt(2020, 2, 29))},
        {kDate, "0044-03-15 BC", "", Value::dateTime(dt(-43, 3, 15))},
        {kDate, "0001-01-01 BC", "", Value::dateTime(dt(0, 1, 1))},
        {kDate, "5874897-12-31", "", Value::dateTime(dt(5874897, 12, 31))},
        {kDate, "infinity", "", Value::text("infinity")},
        {kTimestamp, "-infinity", "", Value::text("-infinity")},
        {kTimestamp, "2020-01-02 03:04:05.123456", "",
         Value::dateTime(dt(2020, 1, 2, 3, 4, 5, 123456000))},
        {kTimestamp, "2020-01-02 03:04:05.5", "",
         Value::dateTime(dt(2020, 1, 2, 3, 4, 5, 500000000))},
        {kTimestamp, "0005-06-07 08:09:10 BC", "", Value::dateTime(dt(-4, 6, 7, 8, 9, 10))},
        {kTimestamptz, "2020-01-02 03:04:05+00", "UTC",
         Value::dateTime(dt(2020, 1, 2, 3, 4, 5, 0, 0, "UTC"))},
        {kTimestamptz, "2021-01-15 13:00:00+01", "Europe/Berlin",
         Value::dateTime(dt(2021, 1, 15, 13, 0, 0, 0, 3600, "CET"))},
        {kTimestamptz, "2021-07-15 14:00:00+02", "Europe/Berlin",
         Value::dateTime(dt(2021, 7, 15, 14, 0, 0, 0, 7200, "CEST"))},
        // Beyond the zone file's last transition the zone's rule string decides.
        {kTimestamptz, "2150-07-15 14:00:00+02", "Europe/Berlin",
         Value::dateTime(dt(2150, 7, 15, 14, 0, 0, 0, 7200, "CEST"))},
        {kTimestamptz, "2150-12-15 13:00:00+01", "Europe/Berlin",
         Value::dateTime(dt(2150, 12, 15, 13, 0, 0, 0, 3600, "CET"))},
        {kTimestamptz, "2150-01-15 12:00:00+11", "Australia/Sydney",
         Value::dateTime(dt(2150, 1, 15, 12, 0, 0, 0, 39600, "AEDT"))},
        {kTimestamptz, "2150-07-15 12:00:00+10", "Australia/Sydney",
         Value::dateTime(dt(2150, 7, 15, 12, 0, 0, 0, 36000, "AEST"))},
        // Local mean time before standard time: an offset with seconds.
        {kTimestamptz, "1850-01-01 05:53:28+05:53:28", "Asia/Kolkata",
         Value::dateTime(dt(1850, 1, 1, 5, 53, 28, 0, 21208, "LMT"))},
        {kTimestamptz, "0044-03-15 12:00:00.25+00 BC", "UTC",
         Value::dateTime(dt(-43, 3, 15, 12, 0, 0, 250000000, 0, "UTC"))},
        // The printed offset is not the zone's at that instant: no zone name.
        {kTimestamptz, "2021-01-15 13:00:00+02", "Europe/Berlin",
         Value::dateTime(dt(2021, 1, 15, 13, 0, 0, 0, 7200, ""))},
        // Zones that do not resolve: no name.
        {kTimestamptz, "2021-01-15 13:00:00+05:30", "<+05:30>-05:30",
         Value::dateTime(dt(2021, 1, 15, 13, 0, 0, 0, 19800, ""))},
        {kTimestamptz, "2021-01-15 13:00:00+00", "../../../etc/passwd",
         Value::dateTime(dt(2021, 1, 15, 13, 0, 0, 0, 0, ""))},
        {kTimestamptz, "2021-01-15 13:00:00+00", "", Value::dateTime(dt(2021, 1, 15, 13))},
        {kTimestamptz, "2021-01-15 13:00:00-03:30:15", "No/Such_Zone",
         Value::dateTime(dt(2021, 1, 15, 13, 0, 0, 0, -(3 * 3600 + 30 * 60 + 15), ""))},
        {kTimestamptz, "infinity", "UTC", Value::text("infinity")},
        {kTime, "12:34:56.789", "", Value::dateTime(dt(0, 1, 1, 12, 34, 56, 789000000, 0, "UTC"))},
        {kTime, "00:00:00", "", Value::dateTime(dt(0, 1, 1, 0, 0, 0, 0, 0, "UTC"))},
        {kTime, "24:00:00", "", Value::dateTime(dt(0, 1, 2, 0, 0, 0, 0, 0, "UTC"))},
        {kTimetz, "12:34:56+05:30", "", Value::dateTime(dt(0, 1, 1, 12, 34, 56, 0, 19800))},
        {kTimetz, "01:02:03.000001-03:30:15", "",
         Value::dateTime(dt(0, 1, 1, 1, 2, 3, 1000, -(3 * 3600 + 30 * 60 + 15)))},
        {kTimetz, "24:00:00-01", "", Value::dateTime(dt(0, 1, 2, 0, 0, 0, 0, -3600))},
        {99999, "anything at all", "", Value::text("anything at all")},
    };
    PgTextDecoder decoder;
    // The label joins OID, text and zone, so a failure points to its case.
    for (const auto& c : cases) {
        expectValue(decoder.decode(c.oid, c.text, inZone(c.timeZone)), c.want,
                    std::to_string(c.oid) + " " + c.text + " " + c.timeZone);
    }
}

// Even with no zone database, "UTC" and "Etc/UTC" resolve and carry the name "UTC". Every other
// zone, "GMT" included, decodes with offset 0 and an empty name.
TEST(PgTextDecoder, UtcResolvesWithoutZoneDatabase) {
    // The constructor argument is the zoneinfo directory to read, and this path holds nothing.
    PgTextDecoder decoder("/nonexistent/zoneinfo");
    struct Case {
        // timeZone is the session setting; zone is the zone name the decoded value is expected to
        // carry.
        std::string timeZone, zone;
    } cases[] = {{"UTC", "UTC"}, {"Etc/UTC", "UTC"}, {"Europe/Berlin", ""}, {"GMT", ""}};
    for (const auto& c : cases) {
        expectValue(decoder.decode(kTimestamptz, "2021-01-15 13:00:00+00", inZone(c.timeZone)),
                    Value::dateTime(dt(2021, 1, 15, 13, 0, 0, 0, 0, c.zone)), c.timeZone);
    }
}

// Each text must fail with an error that contains "cannot parse". The cases include: an integer
// with a leading space or a fraction; int8 one past its maximum; float4 "1e400", which overflows;
// odd-length or non-hex bytea; octal above \377 or with fewer than three digits; a trailing
// backslash; 2021-02-29; year 0 BC; capitalised "Infinity"; a timestamp missing its seconds or
// with ten fraction digits; timestamptz without an offset, with a one-digit offset or with an
// abbreviation; time with an offset; timetz without one.
TEST(PgTextDecoder, RejectsTextsThatDoNotParseForTheirType) {
    struct Case {
        unsigned oid;
        std::string text;
    } cases[] = {
        {kInt4, "12a"},
        {kInt4, ""},
        {kInt4, "1.0"},
        {kInt2, " 1"},
        {kInt8, "9223372036854775808"},
        {kFloat8, "abc"},
        {kFloat8, "1.5x"},
        {kFloat8, ""},
        {kFloat4, "1e400"},
        {kBytea, "\\x4"},
        {kBytea, "\\xzz"},
        {kBytea, "\\9"},
        {kBytea, "ab\\"},
        {kBytea, "\\400"},
        {kBytea, "\\01"},
        {kDate, "02.01.2020"},
        {kDate, "2020-13-01"},
        {kDate, "2021-02-29"},
        {kDate, "2020-01-00"},
        {kDate, "2020-01-01 "},
        {kDate, "0000-01-01 BC"},
        {kDate, "Infinity"},
        {kTimestamp, "2020-01-01"},
        {kTimestamp, "2020-01-01 24:00:00"},
        {kTimestamp, "2020-01-01 12:00"},
        {kTimestamp, "2020-01-01 12:00:00.1234567890"},
        {kTimestamptz, "2020-01-01 12:00:00"},
        {kTimestamptz, "2020-01-01 12:00:00+5"},
        {kTimestamptz, "2020-01-01 12:00:00 PST"},
        {kTime, "25:00:00"},
        {kTime, "24:00:01"},
        {kTime, "12:60:00"},
        {kTime, "12:00:00+01"},
        {kTimetz, "12:00:00"},
        {kTimetz, "12:00:00+01:60"},
    };
    PgTextDecoder decoder;
    for (const auto& c : cases) {
        // The zone is fixed at UTC because none of these rejections depends on it.
        const auto got = decoder.decode(c.oid, c.text, inZone("UTC"));
        ASSERT_FALSE(got.has_value()) << c.oid << " \"" << c.text << "\"";
        EXPECT_NE(got.error().text().find("cannot parse"), std::string::npos) << got.error().text();
    }
}

// open accepts a malformed connection string and returns a back-end. The string is rejected only
// at ping, with a non-empty error that fits on one line.
TEST(PgBackendOpen, UnreadableConnectionStringFailsThePing) {
    for (const char* conninfo : {"host=127.0.0.1 port", "host='unterminated", "nosuchkeyword=1"}) {
        auto db = PgBackend::open(conninfo);
        ASSERT_TRUE(db.has_value()) << conninfo;
        auto ping = (*db)->ping();
        ASSERT_FALSE(ping.has_value()) << conninfo;
        EXPECT_FALSE(ping.error().text().empty());
        // The error text must hold no newline, so it stays a one-line message.
        EXPECT_EQ(ping.error().text().find('\n'), std::string::npos) << ping.error().text();
    }
    // A host that cannot be reached is not contacted by open.
    EXPECT_TRUE(PgBackend::open(pgConnectParams("192.0.2.1", 1, "ordwyn")).has_value());
}

// A loopback TCP socket bound to a free port; it listens when asked to (and never accepts).
class LoopbackPort {
  public:
    // Binding to port 0 (sin_port is zeroed by a{}) lets the kernel pick a free port, and
    // getsockname reads that port back. If any step fails, port_ stays 0, which the tests assert
    // against. The destructor still closes a socket that was opened.
    explicit LoopbackPort(bool listen) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The || chain stops at the first failing call, and listen is called only when asked for.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
            (listen && ::listen(fd_, 8) != 0)) {
            return;
        }
        // sin_port is in network byte order, so ntohs converts it before it is stored.
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Copying is deleted so that the descriptor is closed exactly once.
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;
    int port() const { return port_; }

  private:
    // -1 means no socket is open, so the destructor skips close.
    int fd_ = -1;
    // 0 means setup failed; on success it holds the bound port.
    int port_ = 0;
};

// A bound socket that does not listen makes the kernel refuse the connection at once. The ping
// deadline is 600s, so finishing quickly with "Connection refused" and no "deadline" shows that
// ping did not wait. The message must also name the port.
TEST(PgBackendPing, FailsAtOnceWhereNothingListens) {
    // Bound but not listening: connections are refused.
    LoopbackPort nothing(false);
    // A port of 0 would mean the loopback socket could not be set up.
    ASSERT_NE(nothing.port(), 0);
    auto db = PgBackend::open(pgConnectParams("127.0.0.1", nothing.port(), "ordwyn"),
                              PgDeadlines{.ping = std::chrono::seconds(600)});
    ASSERT_TRUE(db.has_value());
    const auto r = (*db)->ping();
    ASSERT_FALSE(r.has_value());
    const std::string& msg = r.error().text();
    // Refused, not left waiting for the (long) deadline.
    EXPECT_NE(msg.find("Connection refused"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("deadline"), std::string::npos) << msg;
    EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
    EXPECT_NE(msg.find(std::to_string(nothing.port())), std::string::npos) << msg;
}

// A listening socket completes TCP connections into its backlog even though nothing calls accept.
// The client therefore connects but never gets a start-up reply, and ping stops at its 300ms
// deadline. The message prints a whole second as "1s" and less than a second as "300ms".
TEST(PgBackendPing, GivesUpAtTheDeadlineWhenTheServerNeverAnswers) {
    // Listening but never accepting nor answering: the start-up exchange never completes.
    LoopbackPort silent(true);
    ASSERT_NE(silent.port(), 0);
    auto db = PgBackend::open(pgConnectParams("127.0.0.1", silent.port(), "ordwyn"),
                              PgDeadlines{.ping = std::chrono::milliseconds(300)});
    ASSERT_TRUE(db.has_value());
    const auto r = (*db)->ping();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "connecting to server: deadline of 300ms exceeded");

    // A call on the same back-end fails as a call: an error value.
    auto db2 = PgBackend::open(pgConnectParams("127.0.0.1", silent.port(), "ordwyn"),
                               PgDeadlines{.call = std::chrono::seconds(1)});
    ASSERT_TRUE(db2.has_value());
    // execQuery connects as part of the call, so its connect is limited by the 1s call deadline
    // rather than by the ping deadline.
    const auto resp = (*db2)->execQuery("SELECT 1");
    ASSERT_FALSE(resp.has_value());
    EXPECT_EQ(resp.error().text(), "connecting to server: deadline of 1s exceeded");
}

// "SELECT 1" is query text and "CREATE TABLE" is a command by pgIsQueryText, so both paths are
// covered. Each returns an error value that carries the client's "Connection refused".
TEST(PgBackendCall, NoConnectionIsAnErrorValueOnEitherPath) {
    LoopbackPort nothing(false);
    // No deadlines are given, so the defaults apply; the refusal arrives before any deadline
    // matters.
    auto db = PgBackend::open(pgConnectParams("127.0.0.1", nothing.port(), "ordwyn"));
    ASSERT_TRUE(db.has_value());
    for (const std::string sql : {"SELECT 1", "CREATE TABLE t (a int)"}) {
        const auto resp = (*db)->execQuery(sql);
        ASSERT_FALSE(resp.has_value()) << sql;
        // The client's text.
        EXPECT_NE(resp.error().text().find("Connection refused"), std::string::npos)
            << resp.error().text();
    }
}

}  // namespace
}  // namespace slt
