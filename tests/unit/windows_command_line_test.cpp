/*
 * Checks the splitting and building of Windows command lines, and the handling of PATH lists and
 * file paths. Tables fix the quoting rules in each direction, and a random test then ties the two
 * together: what build_command_line writes, split_command_line must read back unchanged. The code
 * under test works on strings alone, so these tests call nothing of Windows.
 */
#include "windows_command_line.hpp"

#include <gtest/gtest.h>

#include <random>

using quorvel::build_command_line;
using quorvel::encode_argument;
using quorvel::split_command_line;
using quorvel::split_path_list;

namespace {

struct SplitCase {
    std::u16string line;
    std::vector<std::u16string> items;
};

TEST(SplitCommandLine, FollowsThePlatformConvention) {
    // In arguments, backslashes matter only in front of a quote. Each pair there gives one
    // backslash, and an odd one left over makes the quote literal: three and a quote give one
    // backslash and a quote, while two and a quote give one backslash and open or close a quoted
    // part. The program name, the first word, has no such rule.
    const std::vector<SplitCase> cases = {
        {u"prog", {u"prog"}},
        {u"\"C:\\Program Files\\q.exe\" a", {u"C:\\Program Files\\q.exe", u"a"}},
        {u"C:\\dir\\q.exe\\ x", {u"C:\\dir\\q.exe\\", u"x"}},  // backslash is ordinary in the name
        {u"p \"a b\"", {u"p", u"a b"}},
        {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},                   // three backslashes and a quote
        {u"p \"a\"\"b\"", {u"p", u"a\"b"}},                     // doubled quote inside quotes
        {u"p a\\\\b", {u"p", u"a\\\\b"}},                       // backslashes not before a quote
        {u"p \"\"", {u"p", u""}},                               // a lone pair of quotes, at the end too
        {u"p \"\" x", {u"p", u"", u"x"}},
        {u"p \"C:\\dir\\\\\"", {u"p", u"C:\\dir\\"}},           // path ending in two backslashes
        {u"p a \t ", {u"p", u"a"}},                             // trailing blanks add nothing
        {u"p\t\ta\t b", {u"p", u"a", u"b"}},
        {u"p \"unterminated", {u"p", u"unterminated"}},
        {u"p \"", {u"p", u""}},                                 // ended inside quotes
        {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},                 // even run, then a real quote
        {u"p a\"b\"c", {u"p", u"abc"}},
        {u"p \xe9\u4e2d\xd83d\xde00", {u"p", u"\xe9\u4e2d\xd83d\xde00"}},
    };
    for (const SplitCase& c : cases) {
        // The second parameter is the module path, which these lines, none of them empty, must not
        // bring into the result.
        EXPECT_EQ(split_command_line(c.line, u"unused"), c.items)
            << "line: " << std::string(c.line.begin(), c.line.end());
    }
}

TEST(SplitCommandLine, EmptyLineGivesTheModulePathOnly) {
    // There is always a first item, even when the module path is empty as well.
    EXPECT_EQ(split_command_line(u"", u"C:\\q.exe"), std::vector<std::u16string>{u"C:\\q.exe"});
    EXPECT_EQ(split_command_line(u"", u""), std::vector<std::u16string>{u""});
}

TEST(EncodeArgument, QuotesOnlyWhenNeeded) {
    // Blanks, tabs and empty text call for quotes; a line feed or a literal quote alone does not.
    // Backslashes are doubled before a quote, including the closing one: in the row with dir, the
    // backslash before the space stays single and the last one is doubled, or it would escape the
    // closing quote. Without quotes around it, a trailing backslash stays as it is.
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"", u"\"\""},
        {u"plain", u"plain"},
        {u"a b", u"\"a b\""},
        {u"a\tb", u"\"a\tb\""},
        {u"line\nbreak", u"line\nbreak"},
        {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
        {u"a\\\"b", u"a\\\\\\\"b"},
        {u"dir\\ x\\", u"\"dir\\ x\\\\\""},
        {u"trail\\", u"trail\\"},
        {u"a\\\\b", u"a\\\\b"},
    };
    for (const auto& [argument, encoded] : cases) EXPECT_EQ(encode_argument(argument), encoded);
    // A null character would end the command line early, so there is no encoding for it.
    EXPECT_EQ(encode_argument(std::u16string(u"a\0b", 3)), std::nullopt);
}

TEST(BuildCommandLine, NameInQuotesThenArguments) {
    std::vector<std::u16string> arguments = {u"ready", u"42", u"--once"};
    EXPECT_EQ(build_command_line(u"qel", arguments), u"\"qel\" ready 42 --once");
    // An empty argument has to appear as a pair of quotes, otherwise --once would move into its
    // place.
    std::vector<std::u16string> empty_id = {u"ready", u"", u"--once"};
    EXPECT_EQ(build_command_line(u"qel", empty_id), u"\"qel\" ready \"\" --once");
    // One argument that cannot be encoded leaves the whole line without a value.
    std::vector<std::u16string> with_nul = {u"-p", std::u16string(u"x\0", 2)};
    EXPECT_EQ(build_command_line(u"claude", with_nul), std::nullopt);
}

// Whatever the builder writes, the splitter reads back exactly.
TEST(BuildCommandLine, RoundTripsThroughTheSplitter) {
    std::mt19937 random(20261220);
    // Made of the characters that quoting treats specially, control characters that it must leave
    // alone, and some beyond ASCII. The last character takes two units.
    const std::u16string alphabet = u"ab \t\"\\\n\r\x1f\xe9\u4e2d\xd83d\xde00";
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::u16string> arguments(random() % 6);
        for (std::u16string& argument : arguments) {
            std::size_t length = random() % 9;
            for (std::size_t i = 0; i < length; ++i) {
                std::size_t pick = random() % alphabet.size();
                // Picking either half of the pair adds both, so an argument never holds a lone
                // surrogate but can have more units than length.
                if (alphabet[pick] >= 0xD800 && alphabet[pick] <= 0xDFFF) {
                    argument += u"\xd83d\xde00";  // keep surrogates paired
                } else {
                    argument.push_back(alphabet[pick]);
                }
            }
        }
        std::optional<std::u16string> line = build_command_line(u"claude", arguments);
        ASSERT_TRUE(line.has_value());
        // The splitter returns the program name first, so it is put in front of the arguments.
        std::vector<std::u16string> expected = {u"claude"};
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        ASSERT_EQ(split_command_line(*line, u""), expected) << "round " << round;
    }
}

TEST(SplitPathList, SeparatorsQuotesAndEmptyEntries) {
    // A semicolon inside quotes belongs to the entry, and the quotes themselves are dropped
    // wherever they stand. Empty entries vanish, also one that is just a pair of quotes, so an
    // empty list has no entries at all.
    const std::vector<std::pair<std::u16string, std::vector<std::u16string>>> cases = {
        {u"", {}},
        {u"C:\\a", {u"C:\\a"}},
        {u"C:\\a;D:\\b", {u"C:\\a", u"D:\\b"}},
        {u";;C:\\a;;;D:\\b;", {u"C:\\a", u"D:\\b"}},
        {u"\"C:\\x;y\";D:\\b", {u"C:\\x;y", u"D:\\b"}},
        {u"C:\\p\"q\"r", {u"C:\\pqr"}},
        {u"\"\";C:\\a", {u"C:\\a"}},
        {u"C:\\with space;x", {u"C:\\with space", u"x"}},
    };
    for (const auto& [path, entries] : cases) EXPECT_EQ(split_path_list(path), entries);
}

// A separator is added only if the directory does not end in one; a forward slash counts and is
// kept as it is.
TEST(JoinPath, OneSeparator) {
    EXPECT_EQ(quorvel::join_path(u"C:\\bin", u"qel.exe"), u"C:\\bin\\qel.exe");
    EXPECT_EQ(quorvel::join_path(u"C:\\bin\\", u"qel.exe"), u"C:\\bin\\qel.exe");
    EXPECT_EQ(quorvel::join_path(u"C:/bin/", u"qel.exe"), u"C:/bin/qel.exe");
}

}  // namespace
