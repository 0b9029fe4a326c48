// Dates and times in every output style of the server (its DateStyle setting): each text
// decodes to the date-time that the same value gives in the ISO style. The last test runs
// against a real server (SLT_PG_HOST and SLT_PG_PORT name it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "backend/pg/pg_backend.h"
#include "pg/pg_values.h"
#include "support/support.h"

namespace slt {
namespace {

using testing::describe;
using testing::dt;
using namespace testing::pgtype;

// Only the zone name and the parsed DateStyle are set; every other setting keeps its default.
PgTextSettings settings(std::string_view dateStyle, std::string_view timeZone) {
    PgTextSettings s;
    s.timeZone = timeZone;
    s.dateStyle = pg::parseDateStyle(dateStyle);
    return s;
}

// A reported setting has the form "Form, Order". dayFirst is true only for DMY, so YMD counts as
// month first. An empty or unknown form falls back to Iso, yet its order is still read: "Klingon,
// DMY" gives Iso with dayFirst.
TEST(PgDateStyle, ReadsTheReportedSetting) {
    using Form = pg::DateStyle::Form;
    struct Case {
        std::string reported;
        Form form;
        bool dayFirst;
    } cases[] = {
        {"ISO, MDY", Form::Iso, false},
        {"ISO, DMY", Form::Iso, true},
        {"SQL, MDY", Form::Sql, false},
        {"SQL, DMY", Form::Sql, true},
        {"SQL, YMD", Form::Sql, false},
        {"Postgres, MDY", Form::Postgres, false},
        {"Postgres, DMY", Form::Postgres, true},
        {"German, DMY", Form::German, true},
        {"", Form::Iso, false},
        {"Klingon, DMY", Form::Iso, true},
    };
    for (const auto& c : cases) {
        const pg::DateStyle s = pg::parseDateStyle(c.reported);
        EXPECT_EQ(s.form, c.form) << c.reported;
        EXPECT_EQ(s.dayFirst, c.dayFirst) << c.reported;
    }
}

TEST(PgDateStyle, EveryStyleGivesTheIsoDateTime) {
    // The texts are what the server printed for these values (see the server test that
    // compares every style with ISO).
    struct Case {
        // The server's DateStyle for the case, for example "SQL, DMY", which decides both field
        // order and layout.
        std::string style;
        // The column's type oid; it picks the parser, so the same text can be a date, a timestamp
        // or a time.
        unsigned oid;
        std::string text;
        // The session zone the server printed under. An empty name means no zone, and bare offsets
        // such as "<+05>-05" give no zone name.
        std::string timeZone;
        // dt takes year, month, day, hour, minute, second, nanoseconds, offset in seconds and
        // abbreviation. Years before 1 count down from 0, so 44 BC is -43. With LMT in Kolkata,
        // 12:00 UTC plus 21208s (5:53:28) prints as 17:53:28. Infinities stay text, and a time of
        // day lands on 0000-01-01, so 24:00:00 becomes January 2.
        Value want;
    } cases[] = {
        {"SQL, MDY", kDate, "01/02/2020", "", Value::dateTime(dt(2020, 1, 2))},
        {"SQL, DMY", kDate, "02/01/2020", "", Value::dateTime(dt(2020, 1, 2))},
        {"SQL, YMD", kDate, "01/02/2020", "", Value::dateTime(dt(2020, 1, 2))},
        {"German, DMY", kDate, "02.01.2020", "", Value::dateTime(dt(2020, 1, 2))},
        {"Postgres, MDY", kDate, "01-02-2020", "", Value::dateTime(dt(2020, 1, 2))},
        {"Postgres, DMY", kDate, "02-01-2020", "", Value::dateTime(dt(2020, 1, 2))},
        {"Postgres, MDY", kDate, "01-02-10000", "", Value::dateTime(dt(10000, 1, 2))},
        {"SQL, MDY", kDate, "03/15/0044 BC", "", Value::dateTime(dt(-43, 3, 15))},
        {"German, DMY", kDate, "infinity", "", Value::text("infinity")},
        {"SQL, MDY", kTimestamp, "03/15/0044 12:00:00 BC", "", Value::dateTime(dt(-43, 3, 15, 12))},
        {"German, DMY", kTimestamp, "02.01.2024 03:04:05.123456", "",
         Value::dateTime(dt(2024, 1, 2, 3, 4, 5, 123456000))},
        {"Postgres, MDY", kTimestamp, "Tue Jan 02 03:04:05.5 2024", "",
         Value::dateTime(dt(2024, 1, 2, 3, 4, 5, 500000000))},
        {"Postgres, DMY", kTimestamp, "Fri 15 Mar 12:00:00.5 0044 BC", "",
         Value::dateTime(dt(-43, 3, 15, 12, 0, 0, 500000000))},
        {"Postgres, MDY", kTimestamp, "-infinity", "", Value::text("-infinity")},
        {"SQL, MDY", kTimestamptz, "01/15/2021 12:00:00 UTC", "UTC",
         Value::dateTime(dt(2021, 1, 15, 12, 0, 0, 0, 0, "UTC"))},
        {"Postgres, DMY", kTimestamptz, "Fri 15 Jan 17:30:00 2021 IST", "Asia/Kolkata",
         Value::dateTime(dt(2021, 1, 15, 17, 30, 0, 0, 19800, "IST"))},
        // Local mean time, an offset with seconds, before the year 1.
        {"SQL, MDY", kTimestamptz, "03/15/0044 17:53:28 LMT BC", "Asia/Kolkata",
         Value::dateTime(dt(-43, 3, 15, 17, 53, 28, 0, 21208, "LMT"))},
        {"Postgres, DMY", kTimestamptz, "Fri 15 Mar 17:53:28 0044 LMT BC", "Asia/Kolkata",
         Value::dateTime(dt(-43, 3, 15, 17, 53, 28, 0, 21208, "LMT"))},
        // The hour that occurs twice when summer time ends: the abbreviation tells which.
        {"Postgres, MDY", kTimestamptz, "Sun Oct 31 02:30:00 2021 CEST", "Europe/Berlin",
         Value::dateTime(dt(2021, 10, 31, 2, 30, 0, 0, 7200, "CEST"))},
        {"Postgres, MDY", kTimestamptz, "Sun Oct 31 02:30:00 2021 CET", "Europe/Berlin",
         Value::dateTime(dt(2021, 10, 31, 2, 30, 0, 0, 3600, "CET"))},
        // Beyond the zone file's last transition the zone's rule string decides.
        {"German, DMY", kTimestamptz, "15.07.2150 14:00:00 CEST", "Europe/Berlin",
         Value::dateTime(dt(2150, 7, 15, 14, 0, 0, 0, 7200, "CEST"))},
        {"SQL, DMY", kTimestamptz, "15/01/2021 08:30:00.75 NST", "America/St_Johns",
         Value::dateTime(dt(2021, 1, 15, 8, 30, 0, 750000000, -12600, "NST"))},
        // Abbreviations that are offsets, of zones in the database and of zones set as a
        // bare offset (which the client cannot resolve: no zone name, as in ISO).
        {"SQL, MDY", kTimestamptz, "01/15/2021 17:45:00 +0545", "Asia/Kathmandu",
         Value::dateTime(dt(2021, 1, 15, 17, 45, 0, 0, 20700, "+0545"))},
        {"SQL, MDY", kTimestamptz, "01/15/2021 17:30:00 +05:30", "<+05:30>-05:30",
         Value::dateTime(dt(2021, 1, 15, 17, 30, 0, 0, 19800, ""))},
        {"German, DMY", kTimestamptz, "15.01.2021 17:00:00 +05", "<+05>-05",
         Value::dateTime(dt(2021, 1, 15, 17, 0, 0, 0, 18000, ""))},
        {"Postgres, MDY", kTimestamptz, "Fri Jan 15 07:00:00 2021 -05", "<-05>+05",
         Value::dateTime(dt(2021, 1, 15, 7, 0, 0, 0, -18000, ""))},
        // A zone without an abbreviation is printed as an offset, right after the seconds.
        {"SQL, MDY", kTimestamptz, "01/15/2021 12:00:00+05:30", "",
         Value::dateTime(dt(2021, 1, 15, 12, 0, 0, 0, 19800, ""))},
        {"SQL, MDY", kTimestamptz, "infinity", "UTC", Value::text("infinity")},
        // Times of day look the same in every style.
        {"German, DMY", kTime, "24:00:00", "", Value::dateTime(dt(0, 1, 2, 0, 0, 0, 0, 0, "UTC"))},
        {"SQL, MDY", kTime, "12:34:56.789", "",
         Value::dateTime(dt(0, 1, 1, 12, 34, 56, 789000000, 0, "UTC"))},
        {"Postgres, DMY", kTimetz, "12:00:00+05:30", "",
         Value::dateTime(dt(0, 1, 1, 12, 0, 0, 0, 19800))},
    };
    // One decoder serves every case; the style and zone arrive with each call.
    PgTextDecoder decoder;
    for (const auto& c : cases) {
        const auto got = decoder.decode(c.oid, c.text, settings(c.style, c.timeZone));
        ASSERT_TRUE(got.has_value()) << c.style << " " << c.text << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.style << " " << c.text;
    }
}

// Each text fails for a different reason. "13/01/2020" has month 13 under MDY, "30.02.2020" has no
// such day, and a plain timestamp must carry no zone while a timestamptz must carry its
// abbreviation with nothing after it. Under "<+05>-05" the server prints "+05", so "+5" does not
// match.
TEST(PgDateStyle, RejectsTextsOfAnotherStyleOrZone) {
    struct Case {
        std::string style;
        unsigned oid;
        std::string text;
        std::string timeZone;
    } cases[] = {
        {"SQL, MDY", kDate, "2020-01-02", ""},
        {"SQL, MDY", kDate, "13/01/2020", ""},
        {"SQL, DMY", kDate, "01/13/2020", ""},
        {"German, DMY", kDate, "02/01/2020", ""},
        {"German, DMY", kDate, "30.02.2020", ""},
        {"Postgres, MDY", kDate, "01/02/2020", ""},
        {"ISO, MDY", kDate, "01/02/2020", ""},
        {"Postgres, MDY", kTimestamp, "Tue Foo 02 03:04:05 2024", ""},
        {"Postgres, MDY", kTimestamp, "Tue 02 Jan 03:04:05 2024", ""},
        {"Postgres, MDY", kTimestamp, "Tue Jan 02 03:04:05 2024 CET", ""},
        {"SQL, MDY", kTimestamp, "01/02/2024 03:04:05+01", ""},
        {"SQL, MDY", kTimestamptz, "01/02/2024 03:04:05", "Europe/Berlin"},
        {"SQL, MDY", kTimestamptz, "01/02/2024 03:04:05 ", "Europe/Berlin"},
        // An abbreviation that the session's zone does not use there.
        {"SQL, MDY", kTimestamptz, "01/02/2024 03:04:05 CEST", "Europe/Berlin"},
        {"SQL, MDY", kTimestamptz, "01/02/2024 03:04:05 PST", "Europe/Berlin"},
        // A zone the client cannot resolve, with a name for an abbreviation.
        {"SQL, MDY", kTimestamptz, "01/02/2024 03:04:05 ABC", "ABC+3"},
        {"SQL, MDY", kTimestamptz, "01/02/2024 03:04:05 +5", "<+05>-05"},
    };
    PgTextDecoder decoder;
    for (const auto& c : cases) {
        const auto got = decoder.decode(c.oid, c.text, settings(c.style, c.timeZone));
        ASSERT_FALSE(got.has_value()) << c.style << " \"" << c.text << "\"";
        // Every rejection uses the same wording, whichever part of the text failed.
        EXPECT_NE(got.error().text().find("cannot parse"), std::string::npos) << got.error().text();
    }
}

// Sends `sql`, which must succeed; its rows, or none after a test failure.
std::vector<Row> rowsOf(PgBackend& db, const std::string& sql) {
    auto r = db.execQuery(sql);
    if (!r) {
        ADD_FAILURE() << sql << ": error value: " << r.error().text();
        return {};
    }
    // A server error inside a delivered result is recorded as a failure as well, but whatever rows
    // came with it are still returned.
    if (r->Error) ADD_FAILURE() << sql << ": " << r->Error->Message;
    return std::move(r->Rows);
}

// Needs SLT_PG_HOST and SLT_PG_PORT and skips without them; every check reads the server's own
// output.
TEST(PgDateStyleServer, EveryStyleReadsAsIso) {
    const auto server = testing::pgServerFromEnv();
    if (!server) GTEST_SKIP() << testing::kPgServerHelp;
    // The port arrives as text from the environment, and the connection opens the database
    // "ordwyn".
    auto db =
        PgBackend::open(pgConnectParams(server->host, std::atoll(server->port.c_str()), "ordwyn"));
    ASSERT_TRUE(db.has_value());
    // The values cover years before 1 and past 9999, the infinities, both readings of Berlin's
    // repeated 02:30, dates before and after the zone file's transitions, the time 24:00, and a
    // time-zone offset with seconds.
    const std::string values[] = {
        "DATE '2024-01-02'",
        "DATE '0044-03-15 BC'",
        "DATE '10000-01-01'",
        "'infinity'::date",
        "'-infinity'::date",
        "TIMESTAMP '2024-01-02 03:04:05.123456'",
        "TIMESTAMP '0001-01-01 23:59:59.5 BC'",
        "'infinity'::timestamp",
        "TIMESTAMPTZ '2021-01-15 12:00:00+00'",
        "TIMESTAMPTZ '2021-07-15 12:00:00.75+00'",
        "TIMESTAMPTZ '2021-10-31 00:30:00+00'",  // 02:30 twice in Berlin: summer time,
        "TIMESTAMPTZ '2021-10-31 01:30:00+00'",  // then standard time
        "TIMESTAMPTZ '1850-01-01 00:00:00+00'",
        "TIMESTAMPTZ '0044-03-15 12:00:00+00 BC'",
        "TIMESTAMPTZ '2150-07-15 12:00:00+00'",
        "'-infinity'::timestamptz",
        "TIME '12:34:56.789'",
        "TIME '24:00:00'",
        "TIMETZ '12:34:56+05:30'",
        "TIMETZ '01:02:03.000001-03:30:15'",
    };
    std::string select = "SELECT ";
    for (const auto& v : values) {
        // "SELECT " has 7 characters, so every value except the first gets a comma before it.
        select += (select.size() > 7 ? ", " : "") + v;
    }
    // The last two zones are set as a bare offset, which the client cannot resolve to a zone name.
    const std::string zones[] = {
        "SET TimeZone = 'UTC'",
        "SET TimeZone = 'Europe/Berlin'",
        "SET TimeZone = 'Asia/Kolkata'",
        "SET TimeZone = 'America/St_Johns'",
        "SET TimeZone = 'Asia/Kathmandu'",
        "SET TimeZone = 'Australia/Sydney'",
        "SET TIME ZONE INTERVAL '+05:30' HOUR TO MINUTE",
        "SET TIME ZONE -5",
    };
    // "German" comes without an order and "Postgres, YMD" has no decoding case above, so both are
    // covered only here.
    const std::string styles[] = {"SQL, MDY",      "SQL, DMY",      "SQL, YMD", "Postgres, MDY",
                                  "Postgres, DMY", "Postgres, YMD", "German",   "ISO, DMY"};
    // For each zone the ISO row is read first and serves as the reference for every style.
    // DateStyle is reset to ISO here because the last style of the previous zone is still in
    // effect.
    for (const auto& zone : zones) {
        // SET returns no rows; any error is recorded by rowsOf as a failure.
        rowsOf(**db, zone);
        rowsOf(**db, "SET DateStyle = 'ISO, MDY'");
        const std::vector<Row> iso = rowsOf(**db, select);
        // Without the reference row no comparison in this zone means anything, so the test stops.
        ASSERT_EQ(iso.size(), 1u) << zone;
        ASSERT_EQ(iso[0].size(), std::size(values));
        for (const auto& style : styles) {
            rowsOf(**db, "SET DateStyle = '" + style + "'");
            const std::vector<Row> got = rowsOf(**db, select);
            ASSERT_EQ(got.size(), 1u) << zone << ", " << style;
            for (std::size_t i = 0; i < std::size(values); ++i) {
                // Decoded values are compared rather than texts: the texts differ by style, so
                // equality shows that each style decodes to the ISO value.
                EXPECT_EQ(got[0][i], iso[0][i])
                    << zone << ", " << style << ": " << values[i] << ": " << describe(got[0][i])
                    << " instead of " << describe(iso[0][i]);
            }
        }
    }
}

}  // namespace
}  // namespace slt
