/*
 * The tests pin down how values are parsed and rendered as result text. realForm rounds a double
 * to three significant digits. shortestForm writes the fewest digits that read back to the same
 * double. doubleToInt truncates and saturates. parseIntText and parseDoubleText accept only exact
 * number text. formatValue renders a Value under a column letter, genericForm renders lists, maps
 * and date-times, and formatResults flattens a response's rows letter by letter. Each test runs a
 * table of cases in a loop and streams the input with any failure.
 */
#include "check/render.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace slt {
namespace {

using namespace std::string_literals;

// kMinSubnormal is the smallest positive subnormal, about 4.94e-324; both the rounding cases and
// the parsing cases refer to it.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxDouble = std::numeric_limits<double>::max();
constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();
constexpr std::int64_t kIntMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kIntMin = std::numeric_limits<std::int64_t>::min();

// One-letter builders that keep the case tables short; each forwards to the matching Value
// factory, and S, L and M move their argument in.
Value I(std::int64_t i) {
    return Value::integer(i);
}
Value D(double d) {
    return Value::real(d);
}
Value B(bool b) {
    return Value::boolean(b);
}
Value S(std::string s) {
    return Value::text(std::move(s));
}
Value L(ValueList l) {
    return Value::list(std::move(l));
}
Value M(ValueMap m) {
    return Value::map(std::move(m));
}

// Same double, bit for bit (so that -0 and 0 differ); any NaN matches any NaN.
bool sameDouble(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Three significant digits, with exponent form once the decimal exponent reaches 3 or drops below
// -4: 1234.5 gives 1.23e+03 and 0.000012345 gives 1.23e-05, but 0.00012345 stays 0.000123.
// Trailing zeros are dropped, so 100 stays "100" and 0.1 + 0.2 gives "0.3".
TEST(RealForm, Examples) {
    struct Case {
        double in;
        const char* want;
    } cases[] = {
        {2.5, "2.5"},
        {1234.5, "1.23e+03"},
        {100, "100"},
        {1000, "1e+03"},
        {0.1 + 0.2, "0.3"},
        {123.456, "123"},
        {12.345, "12.3"},
        {2.0 / 3.0, "0.667"},
        {0.00012345, "0.000123"},
        {0.000012345, "1.23e-05"},
        {1e100, "1e+100"},
        {-7, "-7"},
        {-0.0, "-0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(realForm(c.in), c.want) << c.in;
}

// 2.125 is exact in binary, so its tie goes to the even digit, 2.12. 999.5 ties to 1000, whose
// exponent is 3, so the layout switches to 1e+03 after rounding, not before.
TEST(RealForm, RoundingAndLayout) {
    struct Case {
        double in;
        const char* want;
    } cases[] = {
        // Exact ties go to the even digit.
        {2.125, "2.12"},
        {0.125, "0.125"},
        {2.375, "2.38"},
        {12.25, "12.2"},
        {12.75, "12.8"},
        {100.5, "100"},
        {101.5, "102"},
        {998.5, "998"},
        {999.5, "1e+03"},
        // Rounded from the exact binary value, not from the shortest decimal text.
        {1.5e-7, "1.5e-07"},
        {1.005, "1"},     // 1.00499999999999989...
        {2.675, "2.67"},  // 2.67499999999999982...
        {99.95, "100"},   // 99.9500000000000028...
        // The exponent is that of the rounded value.
        {999.7, "1e+03"},
        {0.00009999, "0.0001"},
        {0.000099949, "9.99e-05"},
        {0.0001, "0.0001"},
        {0.001, "0.001"},
        {1e-5, "1e-05"},
        {999, "999"},
        {12, "12"},
        {1, "1"},
        {0, "0"},
        {-1234.5, "-1.23e+03"},
        {-0.5, "-0.5"},
        {1e21, "1e+21"},
        {1e-100, "1e-100"},
        {kMaxDouble, "1.8e+308"},
        {kMinSubnormal, "4.94e-324"},
        {kNaN, "NaN"},
        {-kNaN, "NaN"},
        {kInf, "+Inf"},
        {-kInf, "-Inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(realForm(c.in), c.want) << c.in;
}

// The switch to exponent form comes at exponent 6 or at below -4: 999999 stays whole, 1000000
// gives 1e+06, 0.0001 stays and 0.00001 gives 1e-05. NaN and the infinities read as in realForm.
TEST(ShortestForm, Layout) {
    struct Case {
        double in;
        const char* want;
    } cases[] = {
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456.7, "123456.7"},
        {1234567.5, "1.2345675e+06"},
        {0.00001, "1e-05"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {1000000, "1e+06"},
        {999999, "999999"},
        {100000, "100000"},
        {999999.5, "999999.5"},
        {12345678.9, "1.23456789e+07"},
        {2.5, "2.5"},
        {3, "3"},
        {0, "0"},
        {-0.0, "-0"},
        {-2.5, "-2.5"},
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {5e-324, "5e-324"},
        {kMaxDouble, "1.7976931348623157e+308"},
        {kNaN, "NaN"},
        {kInf, "+Inf"},
        {-kInf, "-Inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortestForm(c.in), c.want) << c.in;
}

// Truncation goes toward zero and NaN gives 0. 2^63 is one past int64's maximum, so it saturates
// to kIntMax. 9223372036854774784 is 2^63 minus 1024, the largest double below it, and passes
// through exactly.
TEST(DoubleToInt, TruncatesAndSaturates) {
    struct Case {
        double in;
        std::int64_t want;
    } cases[] = {
        {42.0, 42},
        {3.7, 3},
        {-3.7, -3},
        {-0.5, 0},
        {0.9999999999999999, 0},
        {-0.0, 0},
        {kNaN, 0},
        {1e19, kIntMax},
        {-1e19, kIntMin},
        {1e300, kIntMax},
        {kInf, kIntMax},
        {-kInf, kIntMin},
        {9223372036854775808.0, kIntMax},              // 2^63
        {-9223372036854775808.0, kIntMin},             // -2^63
        {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
        {-9223372036854774784.0, -9223372036854774784},
        {4503599627370495.5, 4503599627370495},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doubleToInt(c.in), c.want) << c.in;
}

// Only an optional sign and ASCII digits are accepted, with any number of leading zeros. A value
// one past either bound gives nullopt rather than saturating, unlike doubleToInt. The s suffix
// keeps the embedded NUL inside the string, so the parser sees all three bytes.
TEST(ParseIntText, AcceptedAndRejected) {
    struct Case {
        std::string in;
        std::optional<std::int64_t> want;
    } cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-007", -7},
        {"-0", 0},
        {"0", 0},
        {"00000000000000000000000000042", 42},
        {"9223372036854775807", kIntMax},
        {"-9223372036854775808", kIntMin},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {"4.0", std::nullopt},
        {"1e3", std::nullopt},
        {" 42", std::nullopt},
        {"42 ", std::nullopt},
        {"1_000", std::nullopt},
        {"1,000", std::nullopt},
        {"0x10", std::nullopt},
        {"NULL", std::nullopt},
        {"\u0661", std::nullopt},  // a digit, but not an ASCII one
        {"4\0"s
         "2",
         std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseIntText(c.in), c.want) << c.in;
}

// Accepted forms are decimal with an optional sign, a leading or trailing point and an exponent;
// underscores between digits; hexadecimal with a required p exponent; and inf, infinity and nan in
// any case. Underflow rounds to the nearest double: 2e-324 is below half of kMinSubnormal and
// gives 0, while 3e-324 gives kMinSubnormal.
TEST(ParseDoubleText, Accepted) {
    // The mantissa is 10^-401 and the exponent is 400, so the value is 0.1. Applying the exponent
    // to an already underflowed mantissa would give 0 instead.
    const std::string tinyTimesBig = "0." + std::string(400, '0') + "1e400";
    struct Case {
        std::string in;
        double want;
    } cases[] = {
        {"1.50", 1.5},
        {"0", 0.0},
        {"-0", -0.0},
        {"+1", 1.0},
        {"-2.5", -2.5},
        {".5", 0.5},
        {"5.", 5.0},
        {"007", 7.0},
        {"1e3", 1000.0},
        {"1E+3", 1000.0},
        {"1e-3", 0.001},
        {"1_000.5", 1000.5},
        {"1_0.2_5", 10.25},
        {"1e1_0", 1e10},
        {"0x1p3", 8.0},
        {"0X1.8P1", 3.0},
        {"0x.8p1", 1.0},
        {"0x1.p0", 1.0},
        {"0x1_fp0", 31.0},
        {"-0x1p-2", -0.25},
        {"0xAbCp+0", 2748.0},
        {"inf", kInf},
        {"+Infinity", kInf},
        {"-INF", -kInf},
        {"iNfInItY", kInf},
        {"nan", kNaN},
        {"-NaN", kNaN},
        {"1.7976931348623157e308", kMaxDouble},
        // Too small for a double: the nearest double, zero or subnormal.
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"2e-324", 0.0},
        {"3e-324", kMinSubnormal},
        {"4e-324", kMinSubnormal},
        {"1e-320", 1e-320},
        {"0x1p-1074", kMinSubnormal},
        {"0x1p-1080", 0.0},
        {"1e-99999999999999999999", 0.0},
        {"0e99999999999999999999", 0.0},
        {"0x0p99999999999999999999", 0.0},
        {"0.0000000000000000000000000001e28", 1.0},
        {"100000000000000000000000000000e-29", 1.0},
        {tinyTimesBig, 0.1},
    };
    for (const auto& c : cases) {
        // ASSERT ends the test before a missing value is dereferenced. sameDouble makes "-0" keep
        // its sign, while "nan" only has to be some NaN.
        auto got = parseDoubleText(c.in);
        ASSERT_TRUE(got.has_value()) << c.in;
        EXPECT_TRUE(sameDouble(*got, c.want)) << c.in << " gave " << *got;
    }
}

// Overflow is rejected here (1e400, 0x1p1024), whereas underflow is accepted as zero. Trailing
// bytes, embedded NULs and non-ASCII digits are rejected too.
TEST(ParseDoubleText, Rejected) {
    const std::string cases[] = {
        "",
        "+",
        "-",
        "abc",
        ".",
        "e5",
        "1e",
        "1e+",
        "1.5e-",
        "1.5.5",
        "1e5.5",
        "1,5",
        " 1",
        "1 ",
        "+ 1",
        "++1",
        "+-1",
        "--inf",
        "1.5f",
        "1d",
        "1p3",
        // Beyond the double range.
        "1e400",
        "-1e400",
        "1.7976931348623159e308",
        "0x1p1024",
        "0x1p2000",
        "1e99999999999999999999",
        // Hexadecimal needs digits and the binary exponent.
        "0x",
        "0x1",
        "0x1.8",
        "0xp1",
        "0x.p1",
        "0x1p",
        "0x1g p1",
        "0b101",
        // Underscores only between digits.
        "1_",
        "_1",
        "1__0",
        "1_.5",
        "1._5",
        "1e_5",
        "1_e5",
        "0x_1p0",
        "0x1_p0",
        "0x1p_1",
        "inf_",
        // Words must match exactly.
        "infinit",
        "infx",
        "nana",
        "in f",
        "NULL",
        "1\0"s,
        "\0"s,
        "\xff",
        "1\xff",
        "\u0661",
    };
    for (const auto& in : cases)
        EXPECT_FALSE(parseDoubleText(in).has_value()) << in;
}

// Every kind under the integer, real and text letters; "B" and lower-case letters render
// like "T".
TEST(FormatValue, KindByLetter) {
    // Under I, doubles truncate and saturate (2.5 gives "2", 1e20 gives kIntMax), booleans give 1
    // or 0, and text goes through parseIntText with 0 when rejected. Under R, numbers go through
    // realForm (I(1234) gives 1.23e+03) and booleans give true or false. Under T, integral doubles
    // print as integers and the rest in shortest form. Absent is NULL under every letter.
    struct Case {
        Value v;
        const char* underI;
        const char* underR;
        const char* underT;
    } cases[] = {
        {Value::absent(), "NULL", "NULL", "NULL"},
        {I(42), "42", "42", "42"},
        {I(1234), "1234", "1.23e+03", "1234"},
        {I(100), "100", "100", "100"},
        {I(1000), "1000", "1e+03", "1000"},
        {I(-5), "-5", "-5", "-5"},
        {I(0), "0", "0", "0"},
        {I(kIntMax), "9223372036854775807", "9.22e+18", "9223372036854775807"},
        {I(kIntMin), "-9223372036854775808", "-9.22e+18", "-9223372036854775808"},
        {I(9007199254740993), "9007199254740993", "9.01e+15", "9007199254740993"},
        {D(2.5), "2", "2.5", "2.5"},
        {D(3.0), "3", "3", "3"},
        {D(-0.0), "0", "-0", "0"},
        {D(1e20), "9223372036854775807", "1e+20", "9223372036854775807"},
        {D(-1e20), "-9223372036854775808", "-1e+20", "-9223372036854775808"},
        {D(kNaN), "0", "NaN", "NaN"},
        {D(kInf), "9223372036854775807", "+Inf", "+Inf"},
        {D(-kInf), "-9223372036854775808", "-Inf", "-Inf"},
        {B(true), "1", "true", "1"},
        {B(false), "0", "false", "0"},
        {S("12"), "12", "12", "12"},
        {S("NULL"), "0", "0", "NULL"},
        {S(""), "0", "0", ""},
        {S("1.50"), "0", "1.5", "1.50"},
        {L({I(1), I(2)}), "[1 2]", "[1 2]", "[1 2]"},
        {M({{"a", D(1)}}), "map[a:1]", "map[a:1]", "map[a:1]"},
        {Value::dateTime({.year = 2024, .month = 1, .day = 2, .zone = "UTC"}),
         "2024-01-02 00:00:00 +0000 UTC", "2024-01-02 00:00:00 +0000 UTC",
         "2024-01-02 00:00:00 +0000 UTC"},
    };
    for (const auto& c : cases) {
        // genericForm serves only as a label for failure messages.
        const std::string name = genericForm(c.v);
        EXPECT_EQ(formatValue(c.v, 'I'), c.underI) << name;
        EXPECT_EQ(formatValue(c.v, 'R'), c.underR) << name;
        // Lower-case letters, B, NUL and 0xff all fall back to the T rendering.
        for (char letter : {'T', 'B', 'i', 'r', 't', '\0', '\xff'}) {
            EXPECT_EQ(formatValue(c.v, letter), c.underT) << name << " under " << int(letter);
        }
    }
}

TEST(FormatValue, DoublesUnderTextLetter) {
    struct Case {
        double in;
        const char* want;
    } cases[] = {
        {3.0, "3"},
        {-0.0, "0"},
        {1e20, "9223372036854775807"},
        {2.5, "2.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456.7, "123456.7"},
        {1234567.5, "1.2345675e+06"},
        {0.00001, "1e-05"},
        {1000000.0, "1000000"},
        {-1e300, "-9223372036854775808"},
        {-2.5, "-2.5"},
        {0.0001, "0.0001"},
        {kNaN, "NaN"},
        {kInf, "+Inf"},
        {-kInf, "-Inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatValue(D(c.in), 'T'), c.want) << c.in;
}

// These are the same truncation and saturation results as doubleToInt gives.
TEST(FormatValue, DoublesUnderIntegerLetter) {
    struct Case {
        double in;
        const char* want;
    } cases[] = {
        {42.0, "42"},
        {3.7, "3"},
        {-3.7, "-3"},
        {-0.5, "0"},
        {kNaN, "0"},
        {1e19, "9223372036854775807"},
        {-1e19, "-9223372036854775808"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatValue(D(c.in), 'I'), c.want) << c.in;
}

// Text goes through parseIntText, and any rejection gives "0". So "9223372036854775808" gives 0
// rather than saturating, and " 42" with its leading space gives 0 as well.
TEST(FormatValue, TextUnderIntegerLetter) {
    struct Case {
        std::string in;
        const char* want;
    } cases[] = {
        {"42", "42"},
        {"+42", "42"},
        {"-007", "-7"},
        {"-0", "0"},
        {"4.0", "0"},
        {"1e3", "0"},
        {" 42", "0"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "0"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"", "0"},
        {"NULL", "0"},
        {"abc", "0"},
        {"4\0"s
         "2",
         "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatValue(S(c.in), 'I'), c.want) << c.in;
}

// Text is parsed with parseDoubleText and written with realForm. Rejected text, including the
// overflow "1e400", gives "0", while underflowed "-1e400" keeps its sign as "-0". "1_234.5" reads
// as 1234.5 and renders 1.23e+03.
TEST(FormatValue, TextUnderRealLetter) {
    struct Case {
        std::string in;
        const char* want;
    } cases[] = {
        {"1.50", "1.5"},
        {"abc", "0"},
        {"1e400", "0"},
        {"NaN", "NaN"},
        {"Infinity", "+Inf"},
        {"-inf", "-Inf"},
        {"", "0"},
        {"NULL", "0"},
        {"-0", "-0"},
        {"1e-400", "0"},
        {"-1e-400", "-0"},
        {"0x1p-2", "0.25"},
        {"1_234.5", "1.23e+03"},
        {"2.125", "2.12"},
        {"42", "42"},
        {"1.5\0"s, "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatValue(S(c.in), 'R'), c.want) << c.in;
}

// Under T, text passes through byte for byte: NULs, invalid UTF-8 and surrounding spaces are kept.
TEST(FormatValue, TextKeepsEveryByteUnderTextLetter) {
    const std::string cases[] = {"a\0b"s, "\xff\xfe", "\xc3", "caf\xc3\xa9", " padded ", "\0"s};
    for (const auto& in : cases)
        EXPECT_EQ(formatValue(S(in), 'T'), in);
}

// Lists are space-separated inside brackets, and maps are sorted by key bytewise, so "" < "B" <
// "a" < "aa" < "b" < "\xff". Doubles render in shortest form here (1e+06), unlike under T. Absent
// renders as <nil>, and text is written raw, so an empty string leaves only its separator.
TEST(GenericForm, ListsAndMaps) {
    struct Case {
        Value v;
        std::string want;
    } cases[] = {
        {L({I(1), I(2), I(3)}), "[1 2 3]"},
        {L({}), "[]"},
        {L({Value::absent(), B(true), B(false), S("a b"), S("")}), "[<nil> true false a b ]"},
        {L({D(1000000), D(2.5), D(3), D(-0.0), D(0.1 + 0.2), D(kNaN), D(-kInf)}),
         "[1e+06 2.5 3 -0 0.30000000000000004 NaN -Inf]"},
        {L({I(-4), I(kIntMax)}), "[-4 9223372036854775807]"},
        {M({}), "map[]"},
        {M({{"b", S("x")}, {"a", D(1)}}), "map[a:1 b:x]"},
        {M({{"b", I(5)}, {"B", I(2)}, {"\xff", I(6)}, {"a", I(3)}, {"aa", I(4)}, {"", I(1)}}),
         "map[:1 B:2 a:3 aa:4 b:5 \xff:6]"},
        {M({{"k", Value::absent()}}), "map[k:<nil>]"},
        {L({L({I(1), I(2)}), M({{"k", L({})}}), L({L({})})}), "[[1 2] map[k:[]] [[]]]"},
        {M({{"z", M({{"y", L({D(1e21)})}, {"x", B(true)}})}, {"a", L({M({})})}}),
         "map[a:[map[]] z:map[x:true y:[1e+21]]]"},
        {L({Value::dateTime({.year = 2024, .month = 5, .day = 6, .zone = "UTC"})}),
         "[2024-05-06 00:00:00 +0000 UTC]"},
        {B(true), "true"},
        {B(false), "false"},
        {D(1000000), "1e+06"},
        {I(-12), "-12"},
        {S("x y"), "x y"},
        {Value::absent(), "<nil>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(genericForm(c.v), c.want);
}

TEST(GenericForm, DateTimes) {
    // The positional fields are year, month, day, hour, minute, second, nanosecond, offset seconds
    // and zone name. Fractional seconds lose trailing zeros (120000000 gives .12) and vanish at
    // zero. An empty zone name is replaced by the numeric offset.
    struct Case {
        DateTime t;
        const char* want;
    } cases[] = {
        {{2024, 1, 2, 3, 4, 5, 500000000, 3600, "CET"}, "2024-01-02 03:04:05.5 +0100 CET"},
        {{2024, 1, 2, 0, 0, 0, 0, 0, ""}, "2024-01-02 00:00:00 +0000 +0000"},
        {{2024, 12, 31, 23, 59, 59, 123456789, 0, "UTC"},
         "2024-12-31 23:59:59.123456789 +0000 UTC"},
        {{2024, 12, 31, 23, 59, 59, 1, 0, "UTC"}, "2024-12-31 23:59:59.000000001 +0000 UTC"},
        {{2024, 12, 31, 23, 59, 59, 120000000, 0, "UTC"}, "2024-12-31 23:59:59.12 +0000 UTC"},
        {{1999, 7, 8, 9, 10, 11, 0, -19800, ""}, "1999-07-08 09:10:11 -0530 -0530"},
        {{1999, 7, 8, 9, 10, 11, 0, 19800, "IST"}, "1999-07-08 09:10:11 +0530 IST"},
        {{1999, 7, 8, 9, 10, 11, 0, -28800, "PST"}, "1999-07-08 09:10:11 -0800 PST"},
        {{1, 1, 1, 0, 0, 0, 0, 0, ""}, "0001-01-01 00:00:00 +0000 +0000"},
        {{0, 1, 1, 0, 0, 0, 0, 0, ""}, "0000-01-01 00:00:00 +0000 +0000"},
        {{-1, 1, 1, 0, 0, 0, 0, 0, ""}, "-0001-01-01 00:00:00 +0000 +0000"},
        {{-12345, 1, 1, 0, 0, 0, 0, 0, ""}, "-12345-01-01 00:00:00 +0000 +0000"},
        {{12345, 1, 1, 0, 0, 0, 0, 0, ""}, "12345-01-01 00:00:00 +0000 +0000"},
        // Seconds of an offset are dropped.
        {{1900, 1, 1, 0, 0, 0, 0, 3661, "LMT"}, "1900-01-01 00:00:00 +0101 LMT"},
        {{1900, 1, 1, 0, 0, 0, 0, -30, ""}, "1900-01-01 00:00:00 +0000 +0000"},
        {{1900, 1, 1, 0, 0, 0, 0, -90, ""}, "1900-01-01 00:00:00 -0001 -0001"},
    };
    // These go through formatValue under T, which gives the same date text as genericForm does
    // inside a list.
    for (const auto& c : cases)
        EXPECT_EQ(formatValue(Value::dateTime(c.t), 'T'), c.want);
}

TEST(GenericForm, DeepNestingDoesNotOverflowTheStack) {
    // 10000 levels alternate between lists and maps; the expected text must come out at full
    // depth.
    constexpr int kDepth = 10000;
    Value v = I(1);
    // Even i wraps the value in a list and odd i in a map under key "k". The last pass, i = 9999,
    // is odd, so the outermost value is a map.
    for (int i = 0; i < kDepth; ++i) {
        if (i % 2 == 0) {
            ValueList l;
            l.push_back(std::move(v));
            v = L(std::move(l));
        } else {
            ValueMap m;
            m.emplace_back("k", std::move(v));
            v = M(std::move(m));
        }
    }
    std::string want;
    // The expected text is built from the outermost level inward. Every level closes with one "]",
    // so a single run of kDepth brackets closes them all.
    for (int i = kDepth - 1; i >= 0; --i)
        want += i % 2 == 0 ? "[" : "map[k:";
    want += "1";
    want.append(kDepth, ']');
    EXPECT_EQ(formatValue(v, 'T'), want);
    EXPECT_EQ(formatValue(v, 'I'), want);
}

TEST(FormatResults, LettersByPosition) {
    QueryResponse resp;
    resp.Rows = {
        {I(1), D(2.5), S("x")},
        {D(3.7), I(1234), Value::absent(), I(5), D(5.0), D(0.5)},  // longer than the letters
        {D(3.7)},                                                  // shorter
        {},
        {B(true), B(true), B(true)},
    };
    EXPECT_EQ(formatResults(resp, "IRB"),
              (std::vector<std::string>{"1", "2.5", "x", "3", "1.23e+03", "NULL", "5", "5", "0.5",
                                        "3", "1", "true", "1"}));
    EXPECT_EQ(formatResults(resp, ""),
              (std::vector<std::string>{"1", "2.5", "x", "3.7", "1234", "NULL", "5", "5", "0.5",
                                        "3.7", "1", "1", "1"}));
}

// Columns without any rows still produce an empty result.
TEST(FormatResults, NoRowsGiveNoValues) {
    QueryResponse resp;
    resp.Columns = {{"a", "INT"}};
    EXPECT_TRUE(formatResults(resp, "I").empty());
}

}  // namespace
}  // namespace slt
