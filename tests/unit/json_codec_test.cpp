/*
 * This file tests the HTTP backend's JSON codec. encodeQueryRequest wraps SQL in a {"sql":…} body:
 * it escapes characters that are special in HTML and turns each invalid UTF-8 byte into U+FFFD.
 * decodeQueryResponse reads only the first JSON value of a body into columns, rows and an optional
 * error. Member names are matched without regard to case, null members count as absent, and a
 * member of the wrong kind rejects the body. JsonValueScanner collects that first value from
 * pieces fed one after another, and after finish() it is passed to decodeQueryResponse in place of
 * the body. The helpers describe, onlyText and onlyNumber reduce a decode result to a string so
 * tables can compare it.
 */
#include "backend/http/json_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace slt {
namespace {

TEST(QueryRequest, Escaping) {
    struct Case {
        std::string sql, body;
    } cases[] = {
        {"", R"({"sql":""})"},
        {"SELECT 1", R"({"sql":"SELECT 1"})"},
        {"a<b&c", R"({"sql":"a\u003cb\u0026c"})"},
        {"x > 'y'", R"({"sql":"x \u003e 'y'"})"},
        {"\"q\" \\", R"({"sql":"\"q\" \\"})"},
        {"a\tb\nc\rd", R"({"sql":"a\tb\nc\rd"})"},
        {std::string("\0\x01\x1f\x7f", 4), R"({"sql":"\u0000\u0001\u001f)"
                                           "\x7f"
                                           R"("})"},
        {"\b\f", R"({"sql":"\u0008\u000c"})"},
        {"\u2028\u2029", R"({"sql":"\u2028\u2029"})"},
        {"\u00e9\u4e2d\U0001F600", "{\"sql\":\"\u00e9\u4e2d\U0001F600\"}"},
        {"a\xffz", R"({"sql":"a\ufffdz"})"},
        {"\xe4\xb8", R"({"sql":"\ufffd\ufffd"})"},            // cut sequence: one per byte
        {"\xed\xa0\x80", R"({"sql":"\ufffd\ufffd\ufffd"})"},  // encoded surrogate
        {"\xc0\xaf", R"({"sql":"\ufffd\ufffd"})"},            // overlong
        {"/* </script> */", R"({"sql":"/* \u003c/script\u003e */"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodeQueryRequest(c.sql), c.body) << c.sql;
}

// What a decoded body comes to, in short.
std::string describe(const Result<QueryResponse>& r) {
    // "ERR" marks a failed decode. Otherwise the result shows the counts, plus code/message when
    // an error member exists; a null or missing code prints as empty.
    if (!r) return "ERR";
    std::string s =
        "cols=" + std::to_string(r->Columns.size()) + " rows=" + std::to_string(r->Rows.size());
    if (r->Error) s += " error=" + r->Error->Code + "/" + r->Error->Message;
    return s;
}

// Only the first value counts: trailing garbage or a second object is ignored, so the two-object
// body gives rows=1. A repeated "rows" member takes its later value, giving rows=2. Unknown
// members are skipped whatever they hold, and the body "null" decodes to an empty response.
TEST(QueryResponse, AnswerBodies) {
    struct Case {
        std::string body, want;
    } cases[] = {
        {R"({"columns":[{"name":"a","type":"INT"}],"rows":[[1],[2]]})", "cols=1 rows=2"},
        {"null", "cols=0 rows=0"},
        {"  \n null trailing garbage", "cols=0 rows=0"},
        {"{}", "cols=0 rows=0"},
        {R"({"rows":[[1]]} {"rows":[[1],[2],[3]]})", "cols=0 rows=1"},
        {R"({"rows":[[1]]}garbage)", "cols=0 rows=1"},
        {R"({"Rows":[[1]],"COLUMNS":[{"NAME":"x","Type":"t"}]})", "cols=1 rows=1"},
        {R"({"error":{}})", "cols=0 rows=0 error=/"},
        {R"({"error":null,"rows":null,"columns":null})", "cols=0 rows=0"},
        {R"({"error":{"code":"E1","message":"bad"},"rows":[[1]]})", "cols=0 rows=1 error=E1/bad"},
        {R"({"error":{"code":null,"message":"m","extra":[1,{"a":2}]}})", "cols=0 rows=0 error=/m"},
        {R"({"rows":[null,[],[null]]})", "cols=0 rows=3"},
        {R"({"columns":[null,{}]})", "cols=2 rows=0"},
        {R"({"other":{"rows":"x","deep":[[[{}]]]},"rows":[]})", "cols=0 rows=0"},
        {R"({"rows":[[1]],"rows":[[1],[2]]})", "cols=0 rows=2"},
        // Failures: not JSON, wrong top-level kind, members of the wrong kind.
        {"", "ERR"},
        {"   \n\t", "ERR"},
        {"404 page not found", "ERR"},
        {"<html>", "ERR"},
        {R"({"rows":[[1],)", "ERR"},
        {R"({"rows":[[1]])", "ERR"},
        {"[]", "ERR"},
        {"\"text\"", "ERR"},
        {"42", "ERR"},
        {"true", "ERR"},
        {R"({"rows":"x"})", "ERR"},
        {R"({"rows":{}})", "ERR"},
        {R"({"rows":[1]})", "ERR"},
        {R"({"rows":["a"]})", "ERR"},
        {R"({"rows":[{}]})", "ERR"},
        {R"({"columns":{}})", "ERR"},
        {R"({"columns":[1]})", "ERR"},
        {R"({"columns":[{"name":1}]})", "ERR"},
        {R"({"columns":[{"type":[]}]})", "ERR"},
        {R"({"error":"boom"})", "ERR"},
        {R"({"error":[]})", "ERR"},
        {R"({"error":{"message":5}})", "ERR"},
        {R"({"error":{"code":{}}})", "ERR"},
        {R"({"rows":[[1e400]]})", "ERR"},
        {R"({"rows":[[01]]})", "ERR"},
        {R"({"rows":[["a)"
         "\x01"
         R"("]]})",
         "ERR"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(decodeQueryResponse(c.body)), c.want) << c.body;
    }
}

// The single row covers every JSON kind. Null becomes absent, every number becomes a double, and
// arrays and objects become lists and maps. The unknown column member "x" is ignored.
TEST(QueryResponse, ValuesOfEveryKind) {
    auto r = decodeQueryResponse(
        R"({"columns":[{"name":"n","type":"T","x":1}],"rows":[[null,true,false,3,-0,2.5,)"
        R"(9007199254740993,1e-400,"s\u00e9\n",[1,[null,"a"]],{"b":1,"a":{"c":[]},"b":2}]]})");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    ASSERT_EQ(r->Columns.size(), 1u);
    EXPECT_EQ(r->Columns[0].Name, "n");
    EXPECT_EQ(r->Columns[0].Type, "T");
    ASSERT_EQ(r->Rows.size(), 1u);
    const Row& row = r->Rows[0];
    ASSERT_EQ(row.size(), 11u);
    EXPECT_EQ(row[0], Value::absent());
    EXPECT_EQ(row[1], Value::boolean(true));
    EXPECT_EQ(row[2], Value::boolean(false));
    EXPECT_EQ(row[3], Value::real(3));  // every number is a double
    // -0 must keep its sign, which EXPECT_EQ alone cannot show because -0.0 == 0.0.
    ASSERT_EQ(row[4].kind(), Value::Kind::Double);
    EXPECT_TRUE(std::signbit(std::get<double>(row[4].v)));
    EXPECT_EQ(row[5], Value::real(2.5));
    // 9007199254740993 is 2^53 + 1, which no double holds, so it rounds to 2^53.
    EXPECT_EQ(row[6], Value::real(9007199254740992.0));
    // 1e-400 lies below the smallest double and underflows to zero instead of failing.
    EXPECT_EQ(row[7], Value::real(0.0));
    EXPECT_EQ(row[8], Value::text("s\u00e9\n"));
    EXPECT_EQ(row[9],
              Value::list({Value::real(1), Value::list({Value::absent(), Value::text("a")})}));
    // The repeated key "b" keeps the later value 2.
    EXPECT_EQ(row[10],
              Value::map({{"b", Value::real(2)}, {"a", Value::map({{"c", Value::list({})}})}}));
}

// Five thousand nested arrays decode. With 200000 unclosed brackets, the depth limit is reported
// rather than the unexpected end of input.
TEST(QueryResponse, NestingIsBounded) {
    std::string deep(5000, '[');
    deep += std::string(5000, ']');
    auto ok = decodeQueryResponse(R"({"rows":[)" + deep + "]}");
    EXPECT_TRUE(ok.has_value());
    std::string tooDeep(200000, '[');
    auto bad = decodeQueryResponse(R"({"rows":[)" + tooDeep);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "exceeded max depth");
}

TEST(QueryResponse, ErrorTexts) {
    EXPECT_EQ(decodeQueryResponse("").error().text(), "unexpected end of input");
    EXPECT_EQ(decodeQueryResponse(R"({"rows":"x"})").error().text(),
              "cannot read string as \"rows\"");
}

// The text of the only value of the only row, or what went wrong.
std::string onlyText(const std::string& body) {
    // The result is "ERR " plus the decode error, "bad shape" unless there is exactly one row of
    // one value, or "not text" when that value is not a string.
    const auto r = decodeQueryResponse(body);
    if (!r) return "ERR " + r.error().text();
    if (r->Rows.size() != 1 || r->Rows[0].size() != 1) return "bad shape";
    const auto* text = std::get_if<std::string>(&r->Rows[0][0].v);
    return text != nullptr ? *text : "not text";
}

TEST(QueryResponse, LoneSurrogateEscapesBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string escaped, want;
    } cases[] = {
        {R"(\ud800)", fffd},
        {R"(\udc00)", fffd},
        {R"(\uDBFF)", fffd},
        {R"(\uDFFF\uDFFF)", fffd + fffd},
        {R"(a\ud800b)", "a" + fffd + "b"},
        {R"(\ud800\u0041)", fffd + "A"},
        {R"(\ud800\n)", fffd + "\n"},
        {R"(\ud800\\)", fffd + "\\"},
        {R"(\udc00\ud800)", fffd + fffd},
        {R"(\ud800\ud800\udc00)", fffd + "\xF0\x90\x80\x80"},
        {R"(\ud800\udc00\udc00)", "\xF0\x90\x80\x80" + fffd},
        // Pairs decode as before.
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
        {R"(\uDBFF\uDFFF)", "\xF4\x8F\xBF\xBF"},
        {R"(\u00e9\ud7ff\ue000)", "\xC3\xA9\xED\x9F\xBF\xEE\x80\x80"},
        // An escaped backslash starts no escape.
        {R"(\\ud800)", R"(\ud800)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(onlyText(R"({"rows":[[")" + c.escaped + R"("]]})"), c.want) << c.escaped;

    // Names, keys and messages too.
    auto r = decodeQueryResponse(
        R"({"columns":[{"name":"\udc00"}],"rows":[[{"k\ud800":1}]],"error":{"message":"\ud800"}})");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->Columns[0].Name, fffd);
    EXPECT_EQ(r->Rows[0][0], Value::map({{"k" + fffd, Value::real(1)}}));
    EXPECT_EQ(r->Error->Message, fffd);
}

// The only value of the only row of {"rows":[[<number>]]} as a double, or what went wrong.
std::string onlyNumber(const std::string& number, double& got) {
    // `got` is written only when the value decodes as a double, so a failure leaves the caller's
    // seed in place.
    const auto r = decodeQueryResponse(R"({"rows":[[)" + number + "]]}");
    if (!r) return "ERR " + r.error().text();
    if (r->Rows.size() != 1 || r->Rows[0].size() != 1) return "bad shape";
    const auto* d = std::get_if<double>(&r->Rows[0][0].v);
    if (d == nullptr) return "not a double";
    got = *d;
    return "ok";
}

// The digits alone are far past the double range, but the exponent brings the value back into it.
// For example, "1", 309 zeros, "e-309" is 10^309 · 10^-309 = 1, and 800 nines with e-800 is 1 −
// 10^-800, which rounds to 1.0.
TEST(QueryResponse, NumbersWithManyDigits) {
    const std::string zeros309(309, '0');
    // 1 + 2^-53, halfway between 1 and the next double: exact ties round to even (down),
    // anything above rounds up, however far down the deciding digit stands.
    const std::string halfway = "100000000000000011102230246251565404236316680908203125";
    const std::string pad(400, '0');
    const double above1 = std::nextafter(1.0, 2.0);
    struct Case {
        std::string number;
        double want;
    } cases[] = {
        {"1" + zeros309 + "e-309", 1.0},
        {"-1" + zeros309 + "e-309", -1.0},
        {"1" + zeros309 + ".000e-309", 1.0},
        {"1" + zeros309 + "E-310", 0.1},
        {"25" + zeros309 + "e-310", 2.5},
        {std::string(800, '9') + "e-800", 1.0},
        {"1" + std::string(799, '0') + "e-799", 1.0},
        {"1" + std::string(307, '0'), 1e307},
        {"17976931348623157" + std::string(292, '0'), 1.7976931348623157e308},
        {"1" + zeros309 + "e-1", 1e308},
        {halfway + pad + "e-" + std::to_string(halfway.size() - 1 + pad.size()), 1.0},
        {halfway + pad + "1e-" + std::to_string(halfway.size() + pad.size()), above1},
        {"0." + pad + halfway + "e" + std::to_string(pad.size() + 1), 1.0},
        {"0." + pad + halfway + "1e" + std::to_string(pad.size() + 1), above1},
        // Below the smallest double: zero, as for short numbers.
        {"1" + pad + "e-800", 0.0},
        {"1e-400", 0.0},
    };
    for (const auto& c : cases) {
        // The seed -12345 exposes a value that was never written.
        double got = -12345;
        EXPECT_EQ(onlyNumber(c.number, got), "ok") << c.number;
        EXPECT_EQ(got, c.want) << c.number;
        // The sign is compared separately because 0.0 and -0.0 compare equal.
        EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.number;
    }

    // Beyond the double range, or not a number: the answer fails as before.
    for (const std::string& bad :
         {"1" + zeros309 + "0", "1" + zeros309 + "0e0", std::string("1e400"), "1" + zeros309 + ".",
          "1" + zeros309 + "e", "01" + zeros309, "1" + zeros309 + "e-309e1", "-" + zeros309}) {
        // These fail: 10^310 overflows, a dot or "e" lacks digits, "01…" and "-000…" have a
        // leading zero, and a second exponent is not a number.
        double got = 0;
        EXPECT_TRUE(onlyNumber(bad, got).starts_with("ERR ")) << bad;
    }
}

// Long numbers inside skipped members must not shift the row values. Here `one` is 1 and `two` is
// 2, so the rows read back as 3,1,2,4 and 2.
TEST(QueryResponse, LongNumbersAmongOthersKeepTheirPlaces) {
    const std::string one = "1" + std::string(320, '0') + "e-320";
    const std::string two = "2" + std::string(320, '0') + "e-320";
    auto r =
        decodeQueryResponse(R"({"skipped":[)" + two + R"(,7,{"x":)" + two + R"(}],"rows":[[3,)" +
                            one + "," + two + R"(,4],[)" + two + R"(]],"later":)" + one + "}");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    ASSERT_EQ(r->Rows.size(), 2u);
    EXPECT_EQ(r->Rows[0], (Row{Value::real(3), Value::real(1), Value::real(2), Value::real(4)}));
    EXPECT_EQ(r->Rows[1], (Row{Value::real(2)}));
}

// Feeding a body in pieces of any size keeps exactly what feeding it whole keeps.
TEST(JsonValueScanner, KeepsTheFirstValue) {
    // `kept` is the first value's text without leading whitespace, and `skipped` counts that
    // whitespace. A number such as "-12.5e3" stays incomplete until something follows it, while
    // "404 " is complete at the space. An invalid start such as "<" completes at once.
    struct Case {
        std::string body;
        bool complete;     // after the whole body, before finish()
        std::string kept;  // the text kept
        std::size_t skipped;
    } cases[] = {
        {R"({"rows":[[1]]})", true, R"({"rows":[[1]]})", 0},
        {" \t\r\n{} {}", true, "{}", 4},
        {R"({"rows":[[1]]}    )", true, R"({"rows":[[1]]})", 0},
        {R"({"a":"}]\"}"} x)", true, R"({"a":"}]\"}"})", 0},
        {R"({"a":[1,{"b":[]}]}])", true, R"({"a":[1,{"b":[]}]})", 0},
        {R"({"rows":[[1],)", false, R"({"rows":[[1],)", 0},
        {R"({"a":"\\"})", true, R"({"a":"\\"})", 0},
        {R"({"a":"\"})", false, R"({"a":"\"})", 0},
        {"  null trailing", true, "null", 2},
        {"nulx", true, "nulx", 0},
        {"nu", false, "nu", 0},
        {"\"text\" more", true, "\"text\"", 0},
        {"404 page not found", true, "404", 0},
        {"-12.5e3", false, "-12.5e3", 0},
        {"<html>", true, "<", 0},
        {"   ", false, "", 3},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        // Piece sizes cover the whole body in one feed (size + 1), single bytes, and threes that
        // cut across escapes and tokens.
        for (const std::size_t pieceSize : {c.body.size() + 1, std::size_t{1}, std::size_t{3}}) {
            JsonValueScanner s;
            for (std::size_t at = 0; at < c.body.size(); at += pieceSize)
                s.feed(std::string_view(c.body).substr(at, pieceSize));
            EXPECT_EQ(s.complete(), c.complete) << c.body << " in pieces of " << pieceSize;
            EXPECT_EQ(s.text(), c.kept) << c.body << " in pieces of " << pieceSize;
            EXPECT_EQ(s.skipped(), c.skipped) << c.body;
        }
    }
}

// Scanning in pieces and then decoding must agree with decoding the whole body, both in what is
// kept and in the error text. The bodies include lone surrogates, long numbers split across
// pieces, trailing text, a truncated body and a wrong member kind.
TEST(JsonValueScanner, DecodesTheSameInPieces) {
    const std::string longNumber = "1" + std::string(310, '0') + "e-310";
    const std::string bodies[] = {
        R"({"columns":[{"name":"a","type":"T"}],"rows":[[1,"x\ud800y",null,[true,{"k":-2.5e-3}]]]})",
        R"({"rows":[["\ud83d\ude00\udc00"],[)" + longNumber + "," + longNumber + "]]}",
        R"(  {"error":{"code":"E","message":"m"}} trailing)",
        R"({"rows":[[1],[2],)",
        R"({"rows":"x"})",
    };
    for (const auto& body : bodies) {
        const auto whole = decodeQueryResponse(body);
        for (std::size_t pieceSize = 1; pieceSize < 8; ++pieceSize) {
            JsonValueScanner s;
            for (std::size_t at = 0; at < body.size(); at += pieceSize)
                s.feed(std::string_view(body).substr(at, pieceSize));
            // Decoding comes only after finish(), so the truncated body must still fail with the
            // same text as when it is decoded whole.
            s.finish();
            const auto inPieces = decodeQueryResponse(s);
            ASSERT_EQ(inPieces.has_value(), whole.has_value()) << body;
            if (whole) {
                EXPECT_EQ(inPieces->Rows, whole->Rows) << body;
                EXPECT_EQ(inPieces->Error.has_value(), whole->Error.has_value()) << body;
            } else {
                EXPECT_EQ(inPieces.error().text(), whole.error().text()) << body;
            }
        }
    }
    // longNumber is 10^310 · 10^-310, so both of its places in the second row hold 1.
    ASSERT_TRUE(decodeQueryResponse(bodies[1]).has_value());
    EXPECT_EQ(decodeQueryResponse(bodies[1])->Rows[1], (Row{Value::real(1), Value::real(1)}));
}

}  // namespace
}  // namespace slt
