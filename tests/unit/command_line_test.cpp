/*
 * Checks how arguments become RunOptions or a UsageError, and how the words of a prompt are
 * joined. The tables hold argument lists without the program name; parse adds it and hands the
 * list to parse_command_line. Error texts are compared in full, so any change of wording shows up
 * here.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// The first item takes the place of the program name, so the arguments under test start at the
// second one, as in a real run.
std::expected<RunOptions, UsageError> parse(std::vector<std::string> arguments) {
    std::vector<ArgumentList::Item> items = {std::string("quorvel")};
    for (std::string& argument : arguments) items.emplace_back(std::move(argument));
    ArgumentList list(std::move(items));
    return parse_command_line(list);
}

struct Rejected {
    std::vector<std::string> arguments;
    std::string message;
};

TEST(ParseCommandLine, ReportsTheFirstProblem) {
    // An unknown argument is reported where it is met, a missing option after the whole line has
    // been read, in the order --id, --session-id, --prompt. An option takes the next argument
    // whatever it looks like: in "--id --prompt word", --id gets "--prompt" and "word" is left
    // over. --prompt takes all that follows, so an --id after it counts as missing.
    const std::vector<Rejected> cases = {
        {{}, "missing --id"},
        {{"--id", "1"}, "missing --session-id"},
        {{"--session-id", "s", "--prompt", "w"}, "missing --id"},
        {{"--id", "1", "--session-id", "s"}, "missing --prompt"},
        {{"--prompt", "w", "--id", "1", "--session-id", "s"}, "missing --id"},
        {{"--id", "--prompt", "word"}, "unknown arg: word"},
        {{"--session-id", "s", "--id"}, "--id expects a value"},
        {{"--id", "1", "--session-id"}, "--session-id expects a value"},
        {{"stray", "--id", "1", "--session-id", "s", "--prompt"}, "unknown arg: stray"},
        {{"--id", "1", "stray"}, "unknown arg: stray"},
        {{"--id=1"}, "unknown arg: --id=1"},
        {{"--ID", "1"}, "unknown arg: --ID"},
        {{"-i"}, "unknown arg: -i"},
        {{"--"}, "unknown arg: --"},
        {{"--i"}, "unknown arg: --i"},
        {{"--prompts"}, "unknown arg: --prompts"},
        {{""}, "unknown arg: "},
        {{"--id", "1", "--session-id", "s", "\xC3\xA9t\xC3\xA9"}, "unknown arg: \xC3\xA9t\xC3\xA9"},
        // An argument never taken plays no part, even when it is not UTF-8.
        {{"--zz", "\xff"}, "unknown arg: --zz"},
    };
    for (const Rejected& c : cases) {
        auto result = parse(c.arguments);
        // Stops the test here on a wrongly accepted line, because error() may not be called on a
        // result that holds a value.
        ASSERT_FALSE(result.has_value()) << c.message;
        EXPECT_EQ(result.error().message, c.message);
    }
}

struct Accepted {
    std::vector<std::string> arguments;
    std::string id, session_id, prompt;
};

TEST(ParseCommandLine, AcceptsCompleteCommandLines) {
    // A repeated --id keeps its last value, and empty values count as given. --prompt with nothing
    // after it is an empty prompt, not a missing one.
    const std::vector<Accepted> cases = {
        {{"--id", "7", "--session-id", "s", "--prompt", "hello", "world"}, "7", "s", "hello world"},
        {{"--id", "7", "--session-id", "s", "--prompt"}, "7", "s", ""},
        {{"--id", "1", "--id", "2", "--session-id", "s", "--prompt", "p"}, "2", "s", "p"},
        {{"--id", "", "--session-id", "", "--prompt", ""}, "", "", ""},
        {{"--session-id", "--id", "--id", "--session-id", "--prompt", "--id", "x"}, "--session-id", "--id", "--id x"},
        {{"--id", "1", "--session-id", "s", "--prompt", " a ", "b"}, "1", "s", " a  b"},
        {{"--id", "1", "--session-id", "s", "--prompt", "a", "", "b"}, "1", "s", "a  b"},
    };
    for (const Accepted& c : cases) {
        auto result = parse(c.arguments);
        // The message is evaluated only when the assertion fails, which is when error() exists.
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->id, c.id);
        EXPECT_EQ(result->session_id, c.session_id);
        EXPECT_EQ(result->prompt, c.prompt);
    }
}

TEST(JoinWords, OneSpaceBetweenNeighbours) {
    // Words are neither trimmed nor skipped: n words give n - 1 added spaces, so two empty words
    // make one space and "a", "", "b" has two.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, ""},
        {{"hi"}, "hi"},
        {{"a", "b c", "d"}, "a b c d"},
        {{"a", "", "b"}, "a  b"},
        {{"", ""}, " "},
        {{" a ", "b"}, " a  b"},
    };
    for (const auto& [words, joined] : cases) EXPECT_EQ(join_words(words), joined);
}

}  // namespace
