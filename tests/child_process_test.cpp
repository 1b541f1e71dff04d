/*
 * Exercises run_and_capture and run_and_wait by starting real child programs, mostly probe_child,
 * whose first argument selects what it does and whose output tells what it received. The
 * ChildProcess tests share a fixture that puts the test's own directory at the head of PATH, while
 * WindowsLookup lays out directories and PATH values itself. PATH and the current directory belong
 * to the whole process, so these tests cannot run side by side in one process.
 */
#include "child_process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <sstream>

#include "test_support.hpp"

using namespace quorvel;
namespace ts = testing_support;
namespace fs = std::filesystem;

namespace {

// On POSIX systems children are found through PATH only, so the probe's directory
// leads it; on Windows the test's own directory is searched first anyway.
class ChildProcess : public ::testing::Test {
protected:
    // An unset PATH is treated as empty, so the test's directory leads the value in either case.
    ChildProcess()
        : path_(ts::Overrides{{"PATH", ts::own_directory().string() + ts::path_separator() +
                                           ts::get_environment("PATH").value_or("")}}) {}
    // Held as a member so that the changed PATH lasts through the test body.
    ts::ScopedEnvironment path_;
};

// The bare name sends every call through the program lookup. The views must stay valid until the
// call returns.
std::expected<ChildOutput, ChildError> probe(std::vector<std::string_view> arguments) {
    return run_and_capture("probe_child", arguments);
}

// Arguments are reported in hex, one to a line, so a line break inside an argument cannot split
// its report. Order and empty arguments are kept.
std::vector<std::string> reported_arguments(std::string_view out) {
    std::vector<std::string> arguments;
    std::istringstream lines{std::string(out)};
    for (std::string line; std::getline(lines, line);) {
        // Searching backwards from position 0 can match only at the start of the line, which makes
        // this a prefix test.
        if (line.rfind("arg:", 0) == 0) arguments.push_back(ts::unhex(line.substr(4)));
    }
    return arguments;
}

std::string reported_raw(std::string_view out) {
    std::size_t at = out.find("raw:");
    if (at == std::string_view::npos) return {};
    std::size_t end = out.find('\n', at);
    // If no line break follows, end is npos and the count is huge; substr then stops at the end of
    // the output.
    return ts::unhex(std::string(out.substr(at + 4, end - at - 4)));
}

TEST_F(ChildProcess, ArgumentsArriveExactly) {
    // Each row is one whole argument list. The rows mix what quoting gets wrong most easily: empty
    // arguments, inner quotes, backslashes at the end or before a quote, line breaks, outer
    // blanks, text beyond ASCII and shell characters. The first row passes no argument beyond
    // "args".
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"ready", "", "--once"},
        {"two words", "say \"hi\"", "a \"\" b"},
        {"ends in one backslash \\", "\\\\server\\share\\", "back\\\"quote"},
        {"line\nbreak", "cr\r\nlf", "tab\there"},
        {" leading", "trailing ", "  "},
        {"\xC3\xA9t\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80 emoji", "\xEF\xBF\xBD"},
        {"--continue", "-p", "%PATH% & | < > ^ $HOME `x` 'q'"},
    };
    for (const auto& arguments : cases) {
        // These views point into the current row, which outlives the call.
        std::vector<std::string_view> request = {"args"};
        request.insert(request.end(), arguments.begin(), arguments.end());
        auto result = probe(request);
        // Stops the test here, because reading the value of a failed result is undefined.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->exit_status, 0u);
        EXPECT_EQ(reported_arguments(result->stdout_bytes.view()), arguments);
    }
}

TEST_F(ChildProcess, WindowsCommandLineStartsWithTheBareQuotedName) {
    if (!ts::is_windows()) GTEST_SKIP() << "the command line is a Windows notion";
    auto result = probe({"args", "ready", "42", "--once", "", "a b"});
    ASSERT_TRUE(result.has_value());
    // Only the empty argument and the one with a blank are quoted, and the program name appears
    // without directory or extension.
    EXPECT_EQ(reported_raw(result->stdout_bytes.view()), "\"probe_child\" args ready 42 --once \"\" \"a b\"");
}

TEST_F(ChildProcess, StandardInputIsAtItsEnd) {
    auto captured = probe({"stdin"});
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->stdout_bytes.view(), "end");
}

TEST_F(ChildProcess, CapturesMegabytesOnBothStreamsWithoutDeadlock) {
    // Both totals, 6291473 and 5242883 bytes, are far beyond what a pipe normally holds. A parent
    // that read one stream to its end before touching the other would leave the child stuck
    // writing. The odd remainders make a lost final piece show up in the size checks.
    constexpr std::size_t err_size = 6 * 1024 * 1024 + 17;
    constexpr std::size_t out_size = 5 * 1024 * 1024 + 3;
    auto result = probe({"flood", std::to_string(err_size), std::to_string(out_size)});
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->stderr_bytes.size(), err_size);
    ASSERT_EQ(result->stdout_bytes.size(), out_size);
    // npos means that no other byte occurs, so output that strayed from one stream into the other
    // would be noticed.
    EXPECT_EQ(result->stderr_bytes.view().find_first_not_of('e'), std::string_view::npos);
    EXPECT_EQ(result->stdout_bytes.view().find_first_not_of('o'), std::string_view::npos);
}

TEST_F(ChildProcess, ExitStatusesComeBackWhole) {
    auto three = probe({"exit", "3"});
    ASSERT_TRUE(three.has_value());
    EXPECT_EQ(three->exit_status, 3u);
    // run_and_wait returns the status itself, where run_and_capture puts it beside the output.
    auto zero = run_and_wait("probe_child", std::array<std::string_view, 2>{"exit", "0"});
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(*zero, 0u);
    auto waited = run_and_wait("probe_child", std::array<std::string_view, 2>{"exit", "77"});
    ASSERT_TRUE(waited.has_value());
    EXPECT_EQ(*waited, 77u);

    auto crashed = probe({"crash"});
    ASSERT_TRUE(crashed.has_value());
    EXPECT_NE(crashed->exit_status, 0u);
    // The Windows value does not fit a signed 32-bit integer, so the comparison is unsigned. The
    // POSIX value is 128 plus the signal number, 134.
    EXPECT_EQ(crashed->exit_status, ts::is_windows() ? 0xC0000409u : 128u + 6u);  // fail-fast / SIGABRT
}

TEST_F(ChildProcess, MissingProgramOrNulArgumentStartsNothing) {
    auto missing = run_and_capture("no_such_program_quorvel", std::array<std::string_view, 1>{"x"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ChildError::Kind::not_found);
    auto missing_wait = run_and_wait("no_such_program_quorvel", std::array<std::string_view, 0>{});
    ASSERT_FALSE(missing_wait.has_value());
    EXPECT_EQ(missing_wait.error().kind, ChildError::Kind::not_found);

    // The length is given because a view built from the literal alone would end at the zero byte
    // and hold just "a".
    const std::string_view with_nul("a\0b", 3);
    auto nul = run_and_wait("probe_child", std::array<std::string_view, 2>{"exit", with_nul});
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().kind, ChildError::Kind::invalid_input);
    // Both entry points must refuse the argument in the same way.
    auto nul_capture = run_and_capture("probe_child", std::array<std::string_view, 2>{"args", with_nul});
    ASSERT_FALSE(nul_capture.has_value());
    EXPECT_EQ(nul_capture.error().kind, ChildError::Kind::invalid_input);
}

TEST_F(ChildProcess, WaitsForABackgroundHolderOfThePipe) {
    auto result = probe({"background", "400"});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_status, 0u);
    // The match is exact, so a capture that gave up before the last writer closed the pipe would
    // fail here.
    EXPECT_EQ(result->stdout_bytes.view(), "late\n");
}

TEST_F(ChildProcess, PosixChildGetsOnlyTheStandardDescriptors) {
    if (ts::is_windows()) GTEST_SKIP() << "descriptors are a POSIX notion";
    auto result = probe({"fds"});
    ASSERT_TRUE(result.has_value());
    // Any further descriptor that reached the child would add its number to this list.
    EXPECT_EQ(result->stdout_bytes.view(), "0 1 2 ");
}

TEST_F(ChildProcess, PosixPathSearchTakesTheFirstMatch) {
    if (ts::is_windows()) GTEST_SKIP() << "the Windows lookup has its own test";
    // Declared before the PATH change below, so the directories are removed only after it is
    // undone.
    ts::TempDir first, second;
    fs::copy_file(ts::test_program("probe_child"), first.path() / "qv_lookup");
    fs::copy_file(ts::test_program("probe_child"), second.path() / "qv_lookup");
    // Both directories hold the same file under the same name, so only the reported location shows
    // which one ran. The directory created last is listed first, which rules out creation order as
    // the cause.
    ts::ScopedEnvironment path({{"PATH", second.path().string() + ":" + first.path().string()}});
    auto result = run_and_capture("qv_lookup", std::array<std::string_view, 1>{"where"});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(fs::path(std::string(result->stdout_bytes.view())), second.path() / "qv_lookup");
}

// Real files in the program's own directory, the current directory and several PATH
// directories; each copy of the probe reports where it runs from.
TEST(WindowsLookup, OrderOfTheCandidateDirectories) {
    if (!ts::is_windows()) GTEST_SKIP() << "the lookup rules are those of Windows";
    ts::TempDir a, b, quoted_parent, current;
    fs::path quoted = quoted_parent.path() / "semi;colon";
    fs::create_directories(quoted);
    const fs::path probe_file = ts::test_program("probe_child");
    // Overwriting lets the helper run again over a copy that is already there.
    auto place = [&](const fs::path& directory, const std::string& file) {
        fs::copy_file(probe_file, directory / file, fs::copy_options::overwrite_existing);
    };
    // Every failure becomes nullopt, so this cannot tell a missing program from another error;
    // checks that need the kind call run_and_wait directly.
    auto where = [](std::string_view name) -> std::optional<fs::path> {
        auto result = run_and_capture(name, std::array<std::string_view, 1>{"where"});
        if (!result) return std::nullopt;
        return fs::path(std::string(result->stdout_bytes.view()));
    };
    const std::string sa = a.path().string(), sb = b.path().string();

    place(a.path(), "qv_first.exe");
    place(b.path(), "qv_first.exe");
    {
        // Both directories hold the program; b must win because it is listed before a, despite the
        // empty entries in front.
        ts::ScopedEnvironment path({{"PATH", ";;" + sb + ";" + sa + ";"}});
        EXPECT_EQ(where("qv_first"), b.path() / "qv_first.exe") << "first PATH entry wins; empty entries skipped";
    }

    // The program's own directory comes before PATH.
    const fs::path own_copy = ts::own_directory() / "qv_own.exe";
    // This copy goes into the test's real directory, not a temporary one, so it has to be removed
    // below or it would stay behind.
    fs::copy_file(probe_file, own_copy, fs::copy_options::overwrite_existing);
    place(a.path(), "qv_own.exe");
    {
        ts::ScopedEnvironment path({{"PATH", sa}});
        // EXPECT rather than ASSERT, so that a mismatch still reaches the removal that follows.
        EXPECT_EQ(where("qv_own"), own_copy);
    }
    fs::remove(own_copy);

    // A quoted entry may hold ";".
    place(quoted, "qv_quoted.exe");
    {
        // Without the quotes the entry would break at the semicolon into two directories that do
        // not hold the program.
        ts::ScopedEnvironment path({{"PATH", "\"" + quoted.string() + "\";" + sa}});
        EXPECT_EQ(where("qv_quoted"), quoted / "qv_quoted.exe");
    }

    // The current directory is not searched unless PATH names it.
    place(current.path(), "qv_here.exe");
    // Remembered because the current directory has to be set back before the temporary one is
    // removed; Windows does not delete a directory that a process is working in.
    fs::path previous = fs::current_path();
    fs::current_path(current.path());
    {
        ts::ScopedEnvironment path({{"PATH", sa}});
        // The only copy is in the current directory, so finding it would mean that directory was
        // searched unasked.
        EXPECT_EQ(where("qv_here"), std::nullopt);
    }
    {
        ts::ScopedEnvironment path({{"PATH", sa + ";."}});
        // Only success is checked, not how the path is spelled.
        EXPECT_TRUE(where("qv_here").has_value());
    }
    fs::current_path(previous);

    // Only ".exe" is ever looked for: a command script of the name is not found.
    ts::write_file(a.path() / "qv_script.cmd", "@echo off\r\necho ran\r\n");
    // Both script types sit in the one directory PATH names, so not_found cannot come from looking
    // elsewhere.
    ts::write_file(a.path() / "qv_script.bat", "@echo off\r\necho ran\r\n");
    {
        ts::ScopedEnvironment path({{"PATH", sa}});
        auto result = run_and_wait("qv_script", std::array<std::string_view, 0>{});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, ChildError::Kind::not_found);
    }

    // No PATH at all: still no crash, and nothing found outside the fixed directories.
    {
        ts::ScopedEnvironment path({{"PATH", std::nullopt}});
        // The copies of qv_first still exist in a and b, but nothing names those directories now.
        EXPECT_EQ(where("qv_first"), std::nullopt);
    }

    // The lookup comes before the argument check.
    {
        ts::ScopedEnvironment path({{"PATH", sa}});
        // Both the name and the argument are wrong here, so the reported kind shows which check
        // ran first. The explicit length keeps the zero byte in the view.
        auto result = run_and_wait("qv_missing", std::array<std::string_view, 1>{std::string_view("\0", 1)});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, ChildError::Kind::not_found);
    }
}

}  // namespace
