#include "backend/json_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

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
    if (!r) return "ERR";
    std::string s =
        "cols=" + std::to_string(r->Columns.size()) + " rows=" + std::to_string(r->Rows.size());
    if (r->Error) s += " error=" + r->Error->Code + "/" + r->Error->Message;
    return s;
}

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
    ASSERT_EQ(row[4].kind(), Value::Kind::Double);
    EXPECT_TRUE(std::signbit(std::get<double>(row[4].v)));
    EXPECT_EQ(row[5], Value::real(2.5));
    EXPECT_EQ(row[6], Value::real(9007199254740992.0));
    EXPECT_EQ(row[7], Value::real(0.0));
    EXPECT_EQ(row[8], Value::text("s\u00e9\n"));
    EXPECT_EQ(row[9],
              Value::list({Value::real(1), Value::list({Value::absent(), Value::text("a")})}));
    EXPECT_EQ(row[10],
              Value::map({{"b", Value::real(2)}, {"a", Value::map({{"c", Value::list({})}})}}));
}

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

}  // namespace
}  // namespace slt
