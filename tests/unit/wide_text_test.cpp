/*
 * Checks the conversions between UTF-8 and UTF-16, the quoted forms used to show odd text, and the
 * search for a character boundary. Conversion to UTF-8 refuses unpaired surrogates as a whole,
 * while quoting accepts them and shows them in hex.
 */
#include "wide_text.hpp"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

TEST(Utf16ToUtf8, ConvertsPairsAndRefusesLoneSurrogates) {
    EXPECT_EQ(utf16_to_utf8(u""), "");
    EXPECT_EQ(utf16_to_utf8(u"A\xe9\u20ac\xd83d\xde00"), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16_to_utf8(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
    // One bad unit spoils the whole text: in the fourth string a valid pair follows the lone
    // surrogate, and there is still no result.
    for (std::u16string bad : {std::u16string(u"\xd800"), std::u16string(u"a\xdc00"), std::u16string(u"\xd800x"),
                               std::u16string(u"\xdbff\xdbff\xdc00"), std::u16string(u"\xde00\xd83d")}) {
        EXPECT_EQ(utf16_to_utf8(bad), std::nullopt);
    }
}

TEST(Utf8ToUtf16, InvertsTheConversion) {
    std::u16string text = u"x\xe9\u4e2d\xd83d\xde00\u3000";
    EXPECT_EQ(utf8_to_utf16(utf16_to_utf8(text).value()), text);
}

TEST(QuoteUtf16, ShowsUnpairedSurrogatesInHex) {
    // The literal is split because the c would otherwise be read as another hex digit of the
    // escape.
    EXPECT_EQ(quote_utf16(u"ab\xd800" u"c"), "\"ab\\u{d800}c\"");
    EXPECT_EQ(quote_utf16(u"\xdc01"), "\"\\u{dc01}\"");
    EXPECT_EQ(quote_utf16(u"q\"\\\n\xd83d\xde00"), "\"q\\\"\\\\\\n\xF0\x9F\x98\x80\"");
}

TEST(QuoteBytes, ShowsIllFormedBytesInHex) {
    EXPECT_EQ(quote_bytes("a\xff" "b"), "\"a\\x{ff}b\"");
    EXPECT_EQ(quote_bytes("\xC3\xA9\xC3"), "\"\xC3\xA9\\x{c3}\"");
}

TEST(Utf8Boundary, NeverCutsACharacter) {
    std::string text = "a\xE2\x82\xAC" "b";  // a, euro sign, b
    // The euro sign fills bytes 1 to 3, so 2 and 3 fall back to 1, while 4 is already the start of
    // b. A position past the end gives the size, 5.
    EXPECT_EQ(utf8_boundary_at_or_before(text, 1), 1u);
    EXPECT_EQ(utf8_boundary_at_or_before(text, 2), 1u);
    EXPECT_EQ(utf8_boundary_at_or_before(text, 3), 1u);
    EXPECT_EQ(utf8_boundary_at_or_before(text, 4), 4u);
    EXPECT_EQ(utf8_boundary_at_or_before(text, 99), 5u);
}

}  // namespace
