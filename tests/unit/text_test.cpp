#include "common/text.h"

#include <gtest/gtest.h>

namespace slt::text {
namespace {

TEST(Text, TrimUsesUnicodeWhiteSpace) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"  a b \t", "a b"},
        {"\u00a0\u3000x\u2028", "x"},
        {"\u0085\u1680\u2000\u200a\u202f\u205f\u2029y", "y"},
        {"\v\f\r\nz", "z"},
        {"\u200bq", "\u200bq"},      // zero-width space is not white space
        {"\xc2\x85w\xc2", "w\xc2"},  // stray byte at the end is not white space
        {"\xa0x", "\xa0x"},          // a lone 0xA0 byte is not U+00A0
        {"", ""},
        {" \t ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim(c.in), c.want) << c.in;
}

TEST(Text, Words) {
    EXPECT_EQ(words("  CREATE\tTABLE\u3000t1(a\n INT) "),
              (std::vector<std::string_view>{"CREATE", "TABLE", "t1(a", "INT)"}));
    EXPECT_TRUE(words(" \u00a0 ").empty());
}

TEST(Text, SimpleCaseMapping) {
    EXPECT_EQ(toUpper("ab\u0131c"), "ABIC");           // dotless i upper-cases to I
    EXPECT_EQ(toLower("\u212a"), "k");                 // Kelvin sign lower-cases to k
    EXPECT_EQ(toLower("\u0130"), "i");                 // capital I with dot lower-cases to i
    EXPECT_EQ(toUpper("stra\u00dfe"), "STRA\u00dfE");  // no simple upper case for sharp s
    EXPECT_EQ(toUpper("x\xffy"), "X\xffY");            // invalid bytes stay
}

TEST(Text, EqualFold) {
    EXPECT_TRUE(equalFold("ORDWYN", "ordwyn"));
    EXPECT_TRUE(equalFold("Ordwyn", "oRDWYn"));
    EXPECT_TRUE(equalFold("\u212a", "k"));
    EXPECT_TRUE(equalFold("\u017f", "S"));  // long s folds with s
    EXPECT_FALSE(equalFold("\u0131", "i"));
    EXPECT_FALSE(equalFold("ordwyn ", "ordwyn"));
    EXPECT_FALSE(equalFold("ordwy", "ordwyn"));
}

TEST(Text, PrefixAfterMapping) {
    EXPECT_TRUE(lowerHasPrefix("SKIPIF x", "skipif "));
    EXPECT_TRUE(lowerHasPrefix("s\u212a\u0130pif x", "skipif "));
    EXPECT_FALSE(lowerHasPrefix("skipif", "skipif "));
    EXPECT_TRUE(upperHasPrefix("\u017felect 1", "SELECT"));
}

TEST(Text, PaddingCountsCharacters) {
    std::string out;
    appendPadded(out, "\u00e9t\u00e9", 5);
    EXPECT_EQ(out, "\u00e9t\u00e9  ");
    out.clear();
    appendPadded(out, "toolong", 3);
    EXPECT_EQ(out, "toolong");
}

}  // namespace
}  // namespace slt::text
