/*
 * Checks that decode_reply turns arbitrary bytes into well-formed UTF-8 and that is_blank judges
 * the result by code points. Hand-written examples fix the rules: well-formed text passes
 * unchanged, and each maximal ill-formed subpart becomes one U+FFFD. Random inputs, short and
 * long, are then compared with an expected text built step by step from utf8_reference, which
 * shares no code with the decoder.
 */
#include "text_rules.hpp"

#include <gtest/gtest.h>

#include <random>

#include "utf8_reference.hpp"
#include "wide_text.hpp"

using namespace quorvel;

namespace {

// Copies the text out of the temporary buffer before that buffer goes at the end of the statement.
std::string decode(const std::string& bytes) { return std::string(decode_reply(ByteBuffer(bytes)).view()); }

// U+FFFD, the replacement character, in UTF-8.
const std::string fffd = "\xEF\xBF\xBD";

TEST(DecodeReply, WorkedExamples) {
    // The number of replacements is the point of most rows. E2 82 is a valid beginning cut short,
    // so its two bytes give one. In E0 80 80 the second byte may not follow E0, so the lead stands
    // alone and so does each 80, which gives three. ED A0 80, an encoded surrogate, gives three
    // for the same reason. Strings with a null byte pass their length, since a plain literal would
    // end there.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"\x41\xE2\x82\xAC\x42", "\x41\xE2\x82\xAC\x42"},
        {"\xEF\xBB\xBF\x41", "\xEF\xBB\xBF\x41"},
        {std::string("\x41\x00\x42", 3), std::string("\x41\x00\x42", 3)},
        {"\xEF\xBF\xBD", fffd},
        {"\r\n", "\r\n"},
        {"\xE2\x82", fffd},
        {"\xE2\x82\x41", fffd + "A"},
        {"\xE0\xA0\x41", fffd + "A"},
        {"\xF0\x9F\x98", fffd},
        {"\xF0\x9F\x98\x41", fffd + "A"},
        {"\xC2\x41", fffd + "A"},
        {"\x80", fffd},
        {"\xFF", fffd},
        {"\x80\x80", fffd + fffd},
        {"\xC0\x80", fffd + fffd},
        {"\xF5\x80", fffd + fffd},
        {"\xE0\x80\x80", fffd + fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
        // The ASCII fast path must hand over cleanly to the slow path and back.
        {std::string(40, 'x') + "\xFF" + std::string(40, 'y'), std::string(40, 'x') + fffd + std::string(40, 'y')},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(decode(input), expected) << "input hex size " << input.size();
}

TEST(DecodeReply, WellFormedInputKeepsItsBuffer) {
    ByteBuffer bytes(std::string(1000, 'a') + "\xE4\xB8\xAD");
    // The same address after decoding shows that the bytes were handed on and not copied. The
    // three-byte character at the end keeps the input from being pure ASCII; it makes the size
    // 1000 + 3.
    const char* before = bytes.data();
    ByteBuffer text = decode_reply(std::move(bytes));
    EXPECT_EQ(text.data(), before);
    EXPECT_EQ(text.size(), 1003u);
}

TEST(IsBlank, WhiteSpaceIsJudgedOnCodePoints) {
    // The long row joins U+1680, U+2000, U+200A, U+2028, U+2029, U+202F and U+205F. Characters
    // that merely look empty, such as U+200B, are not white space, and neither is a null byte.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"\r\n", true},
        {" \t\n\v\f\r", true},
        {"\xC2\xA0", true},          // U+00A0
        {"\xC2\x85", true},          // U+0085
        {"\xE3\x80\x80", true},      // U+3000
        {"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", true},
        {"\xE2\x80\x8B", false},     // U+200B zero width space
        {"\xE1\xA0\x8E", false},     // U+180E
        {"\x1F", false},
        {std::string(1, '\0'), false},
        {"\xC2\xAD", false},         // soft hyphen
        {"\xEF\xBB\xBF", false},     // byte-order mark
        {fffd, false},
        {"\xE2\x81\xA0", false},     // U+2060 word joiner
        {"  x  ", false},
        {" \xF0\x9F\x98\x80", false},
    };
    for (const auto& [text, blank] : cases) EXPECT_EQ(is_blank(text), blank) << "size " << text.size();
}

// A0 and 85 are white space as code points but not as single bytes: alone they are ill-formed,
// become U+FFFD and so make the reply non-blank. Decoding also keeps the surrounding blanks and
// the line end.
TEST(IsBlank, DecodedRepliesNotBytes) {
    EXPECT_TRUE(is_blank(decode("\xC2\xA0")));
    EXPECT_FALSE(is_blank(decode("\xA0")));
    EXPECT_TRUE(is_blank(decode("\xC2\x85")));
    EXPECT_FALSE(is_blank(decode("\x85")));
    EXPECT_FALSE(is_blank(decode("\xFF")));
    EXPECT_FALSE(is_blank(decode("\xEF\xBB\xBF")));
    EXPECT_EQ(decode(" hi\r\n"), " hi\r\n");
    EXPECT_FALSE(is_blank(decode(" hi\r\n")));
}

using utf8_reference::step;

TEST(DecodeReply, AgreesWithAnIndependentReadingOnRandomBytes) {
    // The fixed seed makes every run draw the same inputs, so a round number in a failure can be
    // found again.
    std::mt19937 random(12345);
    // Bytes at the edges of every range of the table, U+0000 included.
    static const char edges[] = "\x00\x41\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC1\xC2\xDF\xE0\xE1\xEC\xED\xEE\xEF"
                                "\xF0\xF1\xF3\xF4\xF5\xFF";
    // The explicit length keeps the null byte at the front of the pool and leaves out the one that
    // ends the literal.
    const std::string pool(edges, sizeof edges - 1);
    for (int round = 0; round < 20000; ++round) {
        std::string input(random() % 24, '\0');
        // About one byte in three is arbitrary and the others come from the pool, so that
        // near-valid sequences turn up often enough.
        for (char& c : input) c = random() % 3 == 0 ? static_cast<char>(random()) : pool[random() % pool.size()];

        std::string expected;
        std::size_t replacements = 0;
        for (std::size_t at = 0; at < input.size();) {
            // Either good is not 0 or bad is at least 1, so the loop always moves on.
            auto [good, bad] = step(input, at);
            if (good != 0) {
                expected += input.substr(at, good);
                at += good;
            } else {
                expected += fffd;
                ++replacements;
                at += bad;
            }
        }
        std::string got = decode(input);
        ASSERT_EQ(got, expected) << "round " << round;
        ASSERT_TRUE(is_well_formed_utf8(got));
        // Without a replacement the input was well-formed and must come back unchanged.
        if (replacements == 0) {
            ASSERT_EQ(got, input);
        }
        // Blankness agrees with a scan of the decoded code points.
        std::u16string wide = utf8_to_utf16(got);
        bool blank = true;
        // Looking at single UTF-16 units is enough: each white space character fits in one unit,
        // and surrogates are not in the list, so characters above U+FFFF count as non-blank. Empty
        // text stays blank.
        for (char16_t unit : wide) {
            const std::u16string space = u"\t\n\v\f\r \x85\xA0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
                                         u"\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
            if (space.find(unit) == std::u16string::npos) blank = false;
        }
        ASSERT_EQ(is_blank(got), blank) << "round " << round;
    }
}

// Long inputs take the block-wise check: mostly well-formed text of every length, with
// a flaw (or none) put anywhere, including across block edges and at the very end.
TEST(DecodeReply, LongInputsAgreeWithTheIndependentReading) {
    std::mt19937 random(99);
    // Includes characters next to the forbidden ranges, such as U+D7FF, U+10FFFF and U+0800. The
    // runs of 17 and 70 letters shift what follows to varying offsets.
    const std::string pieces[] = {"a", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF",
                                  "\xE0\xA0\x80", "\xEF\xBF\xBD", std::string(17, 'z'), std::string(70, 'y')};
    const std::string flaws[] = {"\xFF", "\x80", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE0\x9F\xBF",
                                 "\xF0\x8F\xBF\xBF", "\xC3", "\xE4\xB8", "\xF0\x9F\x98", "\xF5"};
    for (int round = 0; round < 20000; ++round) {
        std::string input;
        std::size_t target = random() % 300;
        while (input.size() < target) input += pieces[random() % 10];
        // One round in four stays without a flaw.
        if (round % 4 != 0) {
            // The position may be the very end, and the loop below moves it past continuation
            // bytes so that the flaw falls between characters. In "a" followed by E4 B8 AD,
            // position 2 moves on to 4, the end.
            std::size_t at = random() % (input.size() + 1);
            while (at < input.size() && (static_cast<unsigned char>(input[at]) & 0xC0) == 0x80) ++at;
            input.insert(at, flaws[random() % 11]);
        }
        std::string expected;
        for (std::size_t at = 0; at < input.size();) {
            auto [good, bad] = step(input, at);
            expected += good != 0 ? input.substr(at, good) : fffd;
            at += good != 0 ? good : bad;
        }
        ASSERT_EQ(decode(input), expected) << "round " << round << " size " << input.size();
    }
}

}  // namespace
