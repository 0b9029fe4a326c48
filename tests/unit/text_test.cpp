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
    // Words of printable ASCII are found without decoding; everything else decides as well.
    struct Case {
        std::string in;
        std::vector<std::string_view> want;
    } cases[] = {
        {"a\x01b \x7f", {"a\x01b", "\x7f"}},  // control bytes that are not white space
        {"a\vb\rc\fd\ne", {"a", "b", "c", "d", "e"}},
        {"\r\va", {"a"}},
        {"ab\u3000cd\u00a0", {"ab", "cd"}},
        {"x\u00e9 y\u200b", {"x\u00e9", "y\u200b"}},
        {"\xc2 \xff", {"\xc2", "\xff"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(words(c.in), c.want) << c.in;
    std::size_t pos = 10;
    EXPECT_EQ(nextWord("ab", pos), "");
    EXPECT_EQ(pos, 2u);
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
    // An ASCII start compared byte by byte, the rest by the full rule.
    EXPECT_TRUE(equalFold("Ab\u212a", "aBk"));
    EXPECT_TRUE(equalFold("ab\u017fc", "ABSC"));
    EXPECT_FALSE(equalFold("ab\u212a", "abc"));
    EXPECT_FALSE(equalFold("abc", "abd"));
    EXPECT_FALSE(equalFold("a", ""));
    EXPECT_TRUE(equalFold("", ""));
    EXPECT_TRUE(equalFold("a\xff", "A\xff"));  // invalid bytes compare as they are
    EXPECT_FALSE(equalFold("a\xff", "a\xfe"));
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
